#pragma once

// Header syntax of a multipart request: RFC 9110 tokens and quoted strings, the media type with
// its parameters (Content-Type, Content-Disposition), RFC 2046 boundaries.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace dokel::http {

bool isTokenChar(char c);

// s without the spaces and tabs around it.
std::string_view trimOws(std::string_view s);

struct MediaType {
  std::string type;                                         // lower case
  std::vector<std::pair<std::string, std::string>> params;  // names in lower case

  // The value of the parameter name (lower case); nullptr when absent.
  const std::string* param(std::string_view name) const;
};

// "type; name=value; name="quoted value"" as used by Content-Type and Content-Disposition. A
// trailing ";" is tolerated; a repeated parameter is an error.
Result<MediaType> parseMediaType(std::string_view text);

// The boundary of a "multipart/form-data" Content-Type; an error for any other media type.
Result<std::string> multipartBoundary(std::string_view contentType);

}  // namespace dokel::http
