#include "state/user_state.h"

#include "state/statefile.h"

namespace dokel::state {

std::shared_ptr<PrefsStore> loadUserState(const TelemetrySetUp& setUpTelemetry) {
  const std::string settingsPath = stateFilePath("settings.json");
  UserPrefs prefs;
  loadState(settingsPath, prefs);
  auto store = std::make_shared<PrefsStore>(settingsPath, prefs);
  if (setUpTelemetry) setUpTelemetry(stateFilePath("telemetry.json"), store);
  return store;
}

}  // namespace dokel::state
