#include "app/services.h"

#include "state/user_state.h"
#include "telemetry/process_telemetry.h"

namespace dokel::app {

void Services::loadUserState() {
  prefs_ = state::loadUserState([this](const std::string& telemetryStatePath,
                                       const std::shared_ptr<state::PrefsStore>& prefs) {
    telemetry_ = telemetry::newProcessTelemetry(telemetryStatePath, prefs);
  });
}

void Services::publishShutdown(ShutdownFn shutdown) {
  std::lock_guard lock(mu_);
  shutdown_ = std::move(shutdown);
}

ShutdownFn Services::shutdown() const {
  std::lock_guard lock(mu_);
  return shutdown_;
}

void Services::shutDown() const {
  if (ShutdownFn fn = shutdown()) fn();
}

void Services::publishUpdater(std::shared_ptr<update::Updater> updater) {
  updater_.store(std::move(updater));
}

std::shared_ptr<update::Updater> Services::updater() const {
  return updater_.load();
}

std::optional<UpdateStatus> Services::updateSnapshot() const {
  if (auto updater = updater_.load()) return updater->updateSnapshot();
  return std::nullopt;
}

}  // namespace dokel::app
