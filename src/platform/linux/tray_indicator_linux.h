#pragma once

#include <memory>
#include <string>

#include "platform/linux/tray_loop_linux.h"

namespace dokel::platform {

// The status-notifier tray (an AppIndicator with a GTK menu, exported over the session bus).
// Needs GTK initialised on the thread that creates and runs it.
std::unique_ptr<TrayFacility> newIndicatorTray(const std::string& appId);

}  // namespace dokel::platform
