#pragma once

#include <string>

namespace dokel {

// Appends the UTF-8 encoding of one code point (at most U+10FFFF; the caller checks validity).
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace dokel
