#pragma once

#include <map>
#include <string>

#include "http/request_context.h"

namespace dokel::http {

// The route table. A path that is not in clean form is redirected (301) to its clean form, query
// kept (414 "414 URI Too Long" when that Location would exceed the header field size); otherwise an
// exact route wins, then the longest prefix route; anything else is 404 "404 page not found".
// Handlers check their own methods.
class Router {
 public:
  // Exactly this path.
  void handle(std::string path, Handler handler);
  // Every path that begins with prefix ("/api/local-import/").
  void handlePrefix(std::string prefix, Handler handler);

  void dispatch(RequestContext& ctx) const;
  // The table as one handler (a copy: the routes are fixed once serving starts).
  Handler handler() const;

 private:
  std::map<std::string, Handler, std::less<>> exact_;
  std::map<std::string, Handler, std::greater<>> prefixes_;  // longest first among equals
};

}  // namespace dokel::http
