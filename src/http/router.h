#pragma once

#include <map>
#include <string>
#include <string_view>

#include "http/request_context.h"

namespace dokel::http {

// The route table. A path that is not in clean form is redirected (301) to its clean form, query
// kept (414 "414 URI Too Long" when that Location would exceed the header field size); otherwise an
// exact route wins, then the longest prefix route; anything else is 404 "404 page not found".
// A route answers only its own method (compared exactly, so HEAD is not GET): any other is 405
// "method not allowed" without an Allow header, before the handler is reached.
class Router {
 public:
  // For the route method: every method reaches the handler.
  static constexpr std::string_view kAnyMethod = "";

  // Exactly this path.
  void handle(std::string path, std::string_view method, Handler handler);
  // Every path that begins with prefix ("/api/local-import/").
  void handlePrefix(std::string prefix, std::string_view method, Handler handler);

  void dispatch(RequestContext& ctx) const;
  // The table as one handler (a copy: the routes are fixed once serving starts).
  Handler handler() const;

 private:
  struct Route {
    std::string method;  // empty: any
    Handler handler;
    void operator()(RequestContext& ctx) const;
  };

  std::map<std::string, Route, std::less<>> exact_;
  std::map<std::string, Route, std::greater<>> prefixes_;  // longest first among equals
};

}  // namespace dokel::http
