#include "state/prefs.h"

#include "state/statefile.h"

namespace dokel::state {
nlohmann::ordered_json toJson(const UserPrefs& prefs) {
  nlohmann::ordered_json j;
  j["telemetryOff"] = prefs.TelemetryOff;
  j["shellMenuOff"] = prefs.ShellMenuOff;
  return j;
}

Status readValue(const json::Value& value, UserPrefs& out) {
  return json::ObjectReader(value)
      .member("telemetryOff", out.TelemetryOff)
      .member("shellMenuOff", out.ShellMenuOff)
      .status();
}

PrefsStore::PrefsStore(std::string path, UserPrefs prefs) : path_(std::move(path)), prefs_(prefs) {}

UserPrefs PrefsStore::get() const {
  std::lock_guard lock(mu_);
  return prefs_;
}

void PrefsStore::update(const std::function<void(UserPrefs&)>& change) {
  std::lock_guard lock(mu_);
  change(prefs_);
  saveState(path_, prefs_);
}

}  // namespace dokel::state
