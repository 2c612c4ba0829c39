#include "api/health_handler.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/version.h"

namespace dokel::api {

http::Handler healthHandler() {
  return [](http::RequestContext& ctx) {
    static const std::string body =
        encodeApiBody(nlohmann::ordered_json{{"status", "ok"}, {"version", kVersion}});
    http::writeJson(ctx, 200, body);
  };
}

}  // namespace dokel::api
