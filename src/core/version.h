#pragma once

#include "build_version.h"

namespace dokel {
// The helper's one version string: health, status, start-up log, telemetry, User-Agent, updates.
// A build setting (NUVARIDOKEL_VERSION), the project's version unless a packager sets another.
inline constexpr const char* kVersion = build::kVersion;
}  // namespace dokel
