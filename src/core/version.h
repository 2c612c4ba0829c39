#pragma once

namespace dokel {
// The helper's one version string: health, status, start-up log, telemetry, User-Agent, updates.
inline constexpr const char* kVersion = "1.0.6";
}  // namespace dokel
