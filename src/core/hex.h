#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel {

// The value of one hexadecimal digit of either letter case; -1 for any other character.
int hexDigitValue(char c);

// Lower-case hexadecimal, two digits per byte.
std::string hexEncode(std::string_view bytes);

// Two digits per byte, either letter case; an odd length or another character is an error.
Result<std::string> hexDecode(std::string_view text);

}  // namespace dokel
