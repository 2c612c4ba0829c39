#pragma once

// Delivery of the report to the server.

#include <string>

#include "core/error.h"

namespace dokel::telemetry {

inline constexpr const char* kTelemetryUrlVariable = "NUVARIDOKEL_TELEMETRY_URL";

// The build's endpoint: its telemetry base address + "/api?action=HELPER_TELEMETRY".
std::string defaultTelemetryURL();

// The value of NUVARIDOKEL_TELEMETRY_URL when set and not empty, else defaultTelemetryURL.
// Read anew at every call, so a change reaches the next report.
std::string telemetryURL();

// POSTs body as JSON with the helper's User-Agent, 15 s for the whole exchange, and reads at
// most 4096 bytes of the answer (then drops them). A status outside 200..299 is the error
// "telemetry status <status>"; a URL that cannot be used or a failed transfer is its own error.
Status postTelemetry(const std::string& url, const std::string& body);

}  // namespace dokel::telemetry
