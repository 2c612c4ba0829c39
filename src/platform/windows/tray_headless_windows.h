#pragma once

#include <memory>

#include "platform/tray_facility.h"

namespace dokel::platform::windows {

// The tray without an icon: its loop only keeps the calling thread until quit, and the menu's
// code runs unchanged against item handles nobody can click.
std::unique_ptr<TrayFacility> newHeadlessTray();

}  // namespace dokel::platform::windows
