#include "state/user_state.h"

#include <memory>

#include "state/prefs.h"
#include "state/statefile.h"

namespace dokel::state {

void loadUserState(const TelemetrySetUp& setUpTelemetry) {
  const std::string settingsPath = stateFilePath("settings.json");
  UserPrefs prefs;
  loadState(settingsPath, prefs);
  setProcessPrefs(std::make_shared<PrefsStore>(settingsPath, prefs));
  if (setUpTelemetry) setUpTelemetry(stateFilePath("telemetry.json"));
}

}  // namespace dokel::state
