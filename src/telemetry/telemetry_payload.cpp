#include "telemetry/telemetry_payload.h"

#include "platform/os_info.h"

namespace dokel::telemetry {
namespace {

constexpr std::size_t kOSVersionMax = 40;

bool allowedInOSVersion(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ' ' || c == '-';
}

nlohmann::ordered_json stringList(const std::vector<std::string>& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

}  // namespace

nlohmann::ordered_json toJson(const TelemetryPayload& payload) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!payload.InstallID.empty()) j["install_id"] = payload.InstallID;
  j["helper_version"] = payload.HelperVersion;
  j["os"] = payload.OS;
  j["os_version"] = payload.OSVersion;
  j["arch"] = payload.Arch;
  j["detected_vendors"] = stringList(payload.DetectedVendors);
  j["sign_attempts_24h"] = payload.SignAttempts;
  j["sign_success_24h"] = payload.SignSuccesses;
  j["last_error_codes"] = stringList(payload.LastErrorCodes);
  return j;
}

std::string sanitizeOSVersion(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() == kOSVersionMax) break;
    if (allowedInOSVersion(c)) out += c;
  }
  return out;
}

std::string currentOSVersion() {
  return sanitizeOSVersion(platform::osVersion());
}

}  // namespace dokel::telemetry
