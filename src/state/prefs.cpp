#include "state/prefs.h"

#include <atomic>

#include "state/statefile.h"

namespace dokel {
namespace {

std::atomic<std::shared_ptr<prefsStore>>& published() {
  static std::atomic<std::shared_ptr<prefsStore>> store;
  return store;
}

}  // namespace

nlohmann::ordered_json toJson(const userPrefs& prefs) {
  nlohmann::ordered_json j;
  j["telemetryOff"] = prefs.TelemetryOff;
  j["shellMenuOff"] = prefs.ShellMenuOff;
  return j;
}

Status readValue(const json::Value& value, userPrefs& out) {
  return json::ObjectReader(value)
      .member("telemetryOff", out.TelemetryOff)
      .member("shellMenuOff", out.ShellMenuOff)
      .status();
}

prefsStore::prefsStore(std::string path, userPrefs prefs) : path_(std::move(path)), prefs_(prefs) {}

userPrefs prefsStore::get() const {
  std::lock_guard lock(mu_);
  return prefs_;
}

void prefsStore::update(const std::function<void(userPrefs&)>& change) {
  std::lock_guard lock(mu_);
  change(prefs_);
  saveState(path_, prefs_);
}

std::shared_ptr<prefsStore> processPrefs() {
  return published().load();
}

void setProcessPrefs(std::shared_ptr<prefsStore> store) {
  published().store(std::move(store));
}

}  // namespace dokel
