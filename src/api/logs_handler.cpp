#include "api/logs_handler.h"

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace dokel::api {

http::Handler logsHandler(const smartlog::RingBuffer* ring) {
  return [ring](http::RequestContext& ctx) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    if (ring != nullptr) {
      for (const auto& entry : ring->recent()) entries.push_back(smartlog::toJson(entry));
    }
    http::writeJson(ctx, 200, encodeApiBody(entries));
  };
}

}  // namespace dokel::api
