#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dokel::http {

// A request target taken apart. Origin form "/p?q" and absolute form "http://host/p?q" are
// accepted; the path is percent-decoded.
struct RequestTarget {
  std::string path;
  std::string rawQuery;
  std::optional<std::string> host;  // only for the absolute form
};

// nullopt for a target that is neither form or has a broken %-escape.
std::optional<RequestTarget> parseRequestTarget(std::string_view target);

}  // namespace dokel::http
