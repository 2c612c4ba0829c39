#pragma once

#include <cstddef>
#include <string>

namespace dokel {

// Appends the UTF-8 encoding of one code point (at most U+10FFFF; the caller checks validity).
void appendUtf8(std::string& out, char32_t codePoint);
// Writes the same encoding into out (room for four bytes) and returns its length.
std::size_t encodeUtf8(char32_t codePoint, char* out);

}  // namespace dokel
