#pragma once

// "telemetry.json": the installation's identifier, when the last report was accepted, and what
// has been counted since.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/json_read.h"
#include "telemetry/state_time.h"

namespace dokel::telemetry {

inline constexpr std::size_t kErrorCodesKept = 5;

struct TelemetryState {
  std::string InstallID;           // "installId": 32 lower-case hex digits; empty until made
  StateTime LastSentAt;            // "lastSentAt": the last accepted report; absent: never
  std::int64_t SignAttempts = 0;   // "signAttempts" since the last accepted report
  std::int64_t SignSuccesses = 0;  // "signSuccesses" since then
  // "errorCodes": distinct codes, oldest first, at most kErrorCodesKept; written null when none.
  std::vector<std::string> ErrorCodes;
};

nlohmann::ordered_json toJson(const TelemetryState& state);
// A member that cannot be read keeps its value; the others are still read.
Status readValue(const json::Value& value, TelemetryState& out);

}  // namespace dokel::telemetry
