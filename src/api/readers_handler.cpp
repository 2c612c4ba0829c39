#include "api/readers_handler.h"

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace dokel::api {
namespace {

nlohmann::ordered_json toJson(const cards::ReaderResponseEntry& r) {
  nlohmann::ordered_json j;
  j["slotId"] = r.SlotID;
  j["label"] = r.Label;
  j["manufacturerId"] = r.ManufacturerID;
  j["hasToken"] = r.HasToken;
  j["vendorId"] = r.VendorID;
  j["vendorName"] = r.VendorName;
  j["pinPad"] = r.PinPad;
  return j;
}

}  // namespace

http::Handler readersHandler(std::shared_ptr<cards::ReadersSource> source) {
  return [source = std::move(source)](http::RequestContext& ctx) {
    auto readers =
        source ? source->listAllReaders() : Result<std::vector<cards::ReaderResponseEntry>>{};
    if (!readers) {
      http::writePlainText(ctx, 500, "Kart okuyucular listelenemedi.");
      return;
    }
    auto body = nlohmann::ordered_json::array();
    for (const auto& r : *readers) body.push_back(toJson(r));
    http::writeJson(ctx, 200, encodeApiBody(body));
  };
}

}  // namespace dokel::api
