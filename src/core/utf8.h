#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dokel {

// Appends the UTF-8 encoding of one code point (at most U+10FFFF; the caller checks validity).
void appendUtf8(std::string& out, char32_t codePoint);
// Writes the same encoding into out (room for four bytes) and returns its length.
std::size_t encodeUtf8(char32_t codePoint, char* out);

// One character decoded from the front of a text.
struct Utf8Char {
  char32_t codePoint = 0;
  std::size_t length = 0;  // 1 to 4 bytes
};
// The well-formed UTF-8 sequence at the start of text (RFC 3629: no overlong form, no surrogate,
// nothing past U+10FFFF); nullopt when text is empty or starts with anything else.
std::optional<Utf8Char> decodeUtf8(std::string_view text);

// The text with every ill-formed sequence (a stray byte, a cut or overlong sequence, a surrogate,
// a value past U+10FFFF) replaced by U+FFFD, one for each maximal ill-formed part.
std::string validUtf8(std::string_view text);

}  // namespace dokel
