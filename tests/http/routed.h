#pragma once

#include <string>
#include <string_view>

#include "http/router.h"

namespace dokel::testing {

// A handler behind a route table that holds only it, registered with its method as the service
// registers it: what a request with another method gets is the router's answer.
inline http::Handler routed(std::string path, std::string_view method, http::Handler handler) {
  http::Router routes;
  routes.handle(std::move(path), method, std::move(handler));
  return routes.handler();
}

}  // namespace dokel::testing
