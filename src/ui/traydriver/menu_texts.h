#pragma once

// The texts of the tray items that follow the status: the certificate warning and the update
// item.

#include <optional>
#include <string>

#include "core/status_snapshot.h"

namespace dokel::traydriver {

// The certificate item's text for the days left; empty (item hidden) when there is no warning.
std::string certMenuText(std::optional<int> daysLeft);

struct UpdateItemState {
  std::string title;
  bool enabled;
};

// The update item for the updater's state and the newest known version.
UpdateItemState updateMenuState(UpdateState state, const std::string& latestVersion);

}  // namespace dokel::traydriver
