#pragma once

// What the tray menu shows and does, handed in by the program: providers for the status line and
// the update item, actions for the items, and the two switches. Every member may be absent; an
// absent action is not called, and an absent provider or setter hides its item.

#include <functional>
#include <memory>

#include "core/status_snapshot.h"

namespace dokel::ui {

class UpdateStatusProvider {
 public:
  virtual ~UpdateStatusProvider() = default;
  virtual UpdateStatus updateSnapshot() = 0;
};

struct TrayCallbacks {
  std::function<void()> OnOpenWebApp;
  std::function<void()> OnOpenSettings;
  std::function<void()> OnQuit;
  std::function<void()> OnCheckUpdates;
  std::function<void()> OnInstallUpdate;
  std::function<void()> OnOpenCertGuide;
  std::shared_ptr<StatusProvider> Status;
  std::shared_ptr<UpdateStatusProvider> Updates;
  std::function<bool()> TelemetryEnabled;
  std::function<void(bool)> OnSetTelemetry;
  std::function<bool()> ShellMenuEnabled;
  std::function<void(bool)> OnSetShellMenu;
};

}  // namespace dokel::ui
