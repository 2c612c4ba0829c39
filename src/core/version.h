#pragma once

#include "version_number.h"

namespace dokel {
// The helper's one version string: health, status, start-up log, telemetry, User-Agent, updates.
// Its value is the CMake project's version.
inline constexpr const char* kVersion = build::kVersionNumber;
}  // namespace dokel
