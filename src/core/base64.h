#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel {

// Base64 of RFC 4648: the standard alphabet with '=' padding. Bytes are held in std::string.

std::string base64Encode(std::string_view bytes);

// Strict: only the alphabet, a length that is a multiple of four, padding only at the end.
// Unused bits in the last group are not checked, as most encoders' output is accepted that way.
Result<std::string> base64Decode(std::string_view text);

// As base64Decode, but carriage returns and line feeds anywhere in text are skipped (wrapped
// Base64 as some clients send it).
Result<std::string> base64DecodeIgnoringNewlines(std::string_view text);

// The decoder under both, for callers that word the failure themselves.
enum class Base64LineBreaks { Refuse, Skip };
// Where text stops being Base64: the offset in text of the first byte that cannot stand where it
// does, or text's length when text ends inside a group of four.
struct Base64Fault {
  std::size_t Offset = 0;
};
std::expected<std::string, Base64Fault> base64DecodeOrFault(std::string_view text,
                                                            Base64LineBreaks lineBreaks);

}  // namespace dokel
