#pragma once

// The running helper's long-lived services, made once by the entry point and handed to what
// needs them: start-up, the server's routes, the background tasks and the tray. Nothing here is
// reached through a process-wide variable; each component gets its piece as a parameter.
//
// Who sets what, in start-up order:
//   the entry point     the object itself: the notifications, the tray's lifetime, the stops
//   loadUserState       prefs and telemetry (before the server starts)
//   service mode        the shutdown function (right after the server has started)
//   startUpdater        the updater (before its scheduler starts)
// Tasks that run before the last two are set (the routes, the signal watcher) find them empty and
// treat that as "not yet": no update information, nothing to shut down.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "app/bounded_stop.h"
#include "app/shutdown.h"
#include "app/tray_lifetime.h"
#include "core/status_snapshot.h"
#include "state/prefs.h"
#include "telemetry/telemetry.h"
#include "ui/desktop.h"
#include "update/updater.h"

namespace dokel::app {

class Services {
 public:
  Services() = default;
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // The helper's notifications: one sender for the whole process.
  const std::shared_ptr<ui::Notifications> notifications = std::make_shared<ui::Notifications>();
  // The tray's part in the end of the process (run on the entry point's thread).
  TrayLifetime tray;
  // Stops that outlived their grace at shutdown, still running.
  BoundedStops stops;

  // Loads the preferences and makes the telemetry object over them (loadUserState). Once, on
  // the entry point's thread, before any task that reads them starts.
  void loadUserState();
  // Null until loadUserState: the components then take the defaults.
  const std::shared_ptr<state::PrefsStore>& prefs() const { return prefs_; }
  const std::shared_ptr<telemetry::Telemetry>& telemetry() const { return telemetry_; }

  // The shutdown function; empty until published.
  void publishShutdown(ShutdownFn shutdown);
  ShutdownFn shutdown() const;
  // Calls the shutdown function when there is one.
  void shutDown() const;

  // The updater; null until published.
  void publishUpdater(std::shared_ptr<update::Updater> updater);
  std::shared_ptr<update::Updater> updater() const;
  // The updater's state for the status snapshot; nullopt while there is none.
  std::optional<UpdateStatus> updateSnapshot() const;

 private:
  std::shared_ptr<state::PrefsStore> prefs_;
  std::shared_ptr<telemetry::Telemetry> telemetry_;
  mutable std::mutex mu_;
  ShutdownFn shutdown_;  // guarded by mu_
  std::atomic<std::shared_ptr<update::Updater>> updater_;
};

}  // namespace dokel::app
