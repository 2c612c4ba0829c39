#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dokel {

// Appends the UTF-8 encoding of one code point (at most U+10FFFF; the caller checks validity).
void appendUtf8(std::string& out, char32_t codePoint);
// Writes the same encoding into out (room for four bytes) and returns its length.
std::size_t encodeUtf8(char32_t codePoint, char* out);

// The text with every ill-formed sequence (a stray byte, a cut or overlong sequence, a surrogate,
// a value past U+10FFFF) replaced by U+FFFD, one for each maximal ill-formed part.
std::string validUtf8(std::string_view text);

}  // namespace dokel
