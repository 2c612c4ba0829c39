#pragma once

#include <functional>
#include <memory>
#include <string>

#include "state/prefs.h"

namespace dokel::state {

// Builds the telemetry object from its state file path and the preferences it asks for consent.
// The telemetry component supplies it; without one, telemetry is not set up.
using TelemetrySetUp = std::function<void(const std::string& telemetryStatePath,
                                          const std::shared_ptr<PrefsStore>& prefs)>;

// Loads the user's state at start-up: creates the preferences store over the state directory's
// "settings.json" (a missing or broken file leaves the defaults), hands the state directory's
// "telemetry.json" path and the store to setUpTelemetry, and returns the store.
std::shared_ptr<PrefsStore> loadUserState(const TelemetrySetUp& setUpTelemetry);

}  // namespace dokel::state
