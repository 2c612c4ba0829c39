#pragma once

// The daily report: nothing in it names the user, a certificate, a document or a module path.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dokel::telemetry {

struct TelemetryPayload {
  std::string InstallID;                     // "install_id", left out when empty
  std::string HelperVersion;                 // "helper_version"
  std::string OS;                            // "os"
  std::string OSVersion;                     // "os_version", sanitised
  std::string Arch;                          // "arch"
  std::vector<std::string> DetectedVendors;  // "detected_vendors", [] when none
  std::int64_t SignAttempts = 0;             // "sign_attempts_24h"
  std::int64_t SignSuccesses = 0;            // "sign_success_24h"
  std::vector<std::string> LastErrorCodes;   // "last_error_codes", [] when none
};

nlohmann::ordered_json toJson(const TelemetryPayload& payload);

// Keeps ASCII letters, digits, '.', '_', ' ' and '-', at most 40 of them, so that whatever the
// system reports cannot carry anything else to the server.
std::string sanitizeOSVersion(std::string_view text);

// The sanitised version of the running system (platform::osVersion).
std::string currentOSVersion();

}  // namespace dokel::telemetry
