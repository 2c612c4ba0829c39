#pragma once

#include <functional>
#include <string>

namespace dokel::state {

// Builds and publishes the telemetry object from its state file path. The telemetry component
// supplies it; without one, telemetry is not set up.
using TelemetrySetUp = std::function<void(const std::string& telemetryStatePath)>;

// Loads the user's state at start-up: creates the process-wide preferences store over the state
// directory's "settings.json" (a missing or broken file leaves the defaults) and publishes it,
// then hands the state directory's "telemetry.json" path to setUpTelemetry.
void loadUserState(const TelemetrySetUp& setUpTelemetry);

}  // namespace dokel::state
