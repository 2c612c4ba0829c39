#pragma once

#include <string>
#include <string_view>

namespace dokel::updatefeed {

// The SHA-256 of bytes as 64 lower-case hexadecimal digits.
std::string fileSha256Hex(std::string_view bytes);

}  // namespace dokel::updatefeed
