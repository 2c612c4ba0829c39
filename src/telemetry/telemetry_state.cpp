#include "telemetry/telemetry_state.h"

#include <optional>

namespace dokel::telemetry {

nlohmann::ordered_json toJson(const TelemetryState& state) {
  nlohmann::ordered_json j;
  j["installId"] = state.InstallID;
  j["lastSentAt"] = formatStateTime(state.LastSentAt);
  j["signAttempts"] = state.SignAttempts;
  j["signSuccesses"] = state.SignSuccesses;
  j["errorCodes"] = state.ErrorCodes.empty() ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(state.ErrorCodes);
  return j;
}

Status readValue(const json::Value& value, TelemetryState& out) {
  std::optional<std::string> lastSentText;
  Status st = json::ObjectReader(value)
                  .member("installId", out.InstallID)
                  .member("lastSentAt", lastSentText)
                  .member("signAttempts", out.SignAttempts)
                  .member("signSuccesses", out.SignSuccesses)
                  .member("errorCodes", out.ErrorCodes)
                  .status();
  if (lastSentText) {
    auto parsed = parseStateTime(*lastSentText);
    if (parsed) {
      out.LastSentAt = *parsed;
    } else if (st) {
      st = failWrap("member \"lastSentAt\": ", parsed.error());
    }
  }
  return st;
}

}  // namespace dokel::telemetry
