#include "api/vendors_handler.h"

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace dokel::api {
namespace {

nlohmann::ordered_json toJson(const cards::VendorInfo& v) {
  nlohmann::ordered_json j;
  j["id"] = v.ID;
  j["name"] = v.Name;
  if (!v.Path.empty()) j["path"] = v.Path;
  j["loaded"] = v.Loaded;
  return j;
}

}  // namespace

http::Handler vendorsHandler(std::shared_ptr<const cards::VendorsSource> source) {
  return [source = std::move(source)](http::RequestContext& ctx) {
    auto body = nlohmann::ordered_json::array();  // never null, also without a source
    if (source) {
      for (const auto& v : source->vendorList()) body.push_back(toJson(v));
    }
    http::writeJson(ctx, 200, encodeApiBody(body));
  };
}

}  // namespace dokel::api
