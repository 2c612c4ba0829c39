#include "api/status_handler.h"

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace dokel::api {
namespace {

nlohmann::ordered_json toJson(const StatusSnapshot& s) {
  nlohmann::ordered_json j;
  j["serviceRunning"] = s.ServiceRunning;
  j["vendorsLoaded"] = s.VendorsLoaded;
  j["readerCount"] = s.ReaderCount;
  j["version"] = s.Version;
  j["port"] = s.Port;
  if (s.Update) {
    nlohmann::ordered_json update;
    update["state"] = updateStateText(s.Update->State);
    if (!s.Update->LatestVersion.empty()) update["latestVersion"] = s.Update->LatestVersion;
    j["update"] = std::move(update);
  }
  if (s.CertDaysLeft) j["certDaysLeft"] = *s.CertDaysLeft;
  return j;
}

}  // namespace

http::Handler statusHandler(std::shared_ptr<StatusProvider> provider) {
  return [provider = std::move(provider)](http::RequestContext& ctx) {
    if (!provider) {
      http::writePlainText(ctx, 503, "no status provider");
      return;
    }
    http::writeJson(ctx, 200, encodeApiBody(toJson(provider->snapshot())));
  };
}

}  // namespace dokel::api
