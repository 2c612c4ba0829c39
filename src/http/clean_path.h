#pragma once

#include <string>
#include <string_view>

namespace dokel::http {

// The clean form of a request path: one slash between elements, no "." elements, ".." resolved
// (never above the root), a leading slash, and a trailing slash kept when the path had one.
// "/api//health" -> "/api/health", "/a/./b/../c/" -> "/a/c/", "" -> "/".
std::string cleanPath(std::string_view path);

// A decoded path escaped for a Location header: bytes outside the unreserved set and the path's
// own delimiters become %XX.
std::string escapePath(std::string_view path);

}  // namespace dokel::http
