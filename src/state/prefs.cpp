#include "state/prefs.h"

#include <atomic>

#include "state/statefile.h"

namespace dokel::state {
namespace {

std::atomic<std::shared_ptr<PrefsStore>>& published() {
  static std::atomic<std::shared_ptr<PrefsStore>> store;
  return store;
}

}  // namespace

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

std::shared_ptr<PrefsStore> processPrefs() {
  return published().load();
}

void setProcessPrefs(std::shared_ptr<PrefsStore> store) {
  published().store(std::move(store));
}

}  // namespace dokel::state
