#pragma once

// The updater's place in the running helper: made and published before its scheduler starts,
// read by "/api/status" and the tray, and the apply-update run mode.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/status_snapshot.h"
#include "state/config.h"
#include "ui/traydriver/tray_callbacks.h"

namespace dokel::app {

// "--apply-update" and a job path as the first two arguments (more may follow).
bool isApplyUpdateRequest(const std::vector<std::string>& args);
// The apply-update run on the job path; its exit code.
int runApplyUpdateMode(const std::vector<std::string>& args);

// Builds the updater, publishes it process-wide and starts its scheduler on a task of its own.
// An exit-first installation calls the published shutdown function and ends the process with 0.
void startUpdater(const state::Config& config);

// The published updater's state for the status snapshot; nullopt while none exists.
std::optional<UpdateStatus> publishedUpdateSnapshot();

// The tray's update item: the provider (null while no updater exists) and its two actions, each
// starting a task of its own and returning at once.
std::shared_ptr<ui::UpdateStatusProvider> trayUpdateProvider();
std::function<void()> trayCheckUpdates();
std::function<void()> trayInstallUpdate();

}  // namespace dokel::app
