#pragma once

// The updater's place in the running helper: made and published in the services before its
// scheduler starts, read by "/api/status" and the tray, and the apply-update run mode.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/ui_status_adapter.h"
#include "app/services.h"
#include "state/config.h"
#include "ui/traydriver/tray_callbacks.h"

namespace dokel::app {

// "--apply-update" and a job path as the first two arguments (more may follow).
bool isApplyUpdateRequest(const std::vector<std::string>& args);
// The apply-update run on the job path; its exit code.
int runApplyUpdateMode(const std::vector<std::string>& args);

// Builds the updater, publishes it in services and starts its scheduler on a task of its own.
// An exit-first installation calls the services' shutdown function, has the tray go and ends the
// process with 0.
void startUpdater(const state::Config& config, std::shared_ptr<Services> services);

// The status snapshot's reading of the services' updater (nullopt while none exists).
api::UpdateSnapshotFn updateSnapshotOf(std::shared_ptr<Services> services);

// The tray's update item: the provider (null while no updater exists) and its two actions, each
// starting a task of its own and returning at once.
std::shared_ptr<ui::UpdateStatusProvider> trayUpdateProvider(const Services& services);
std::function<void()> trayCheckUpdates(std::shared_ptr<Services> services);
std::function<void()> trayInstallUpdate(std::shared_ptr<Services> services);

}  // namespace dokel::app
