#include "platform/tray_facility.h"
#include "platform/windows/tray_headless_windows.h"
#include "platform/windows/tray_notify_icon.h"

namespace dokel::platform {

// The icon in the notification area where the shell takes it; otherwise the tray without an icon,
// with the reason for the caller's log. The name of the icon is a bus name on Linux; Windows has no
// use for it.
SystemTray newSystemTray(const std::string&) {
  auto tray = windows::newNotifyIconTray();
  if (tray) return {std::move(*tray), ""};
  return {windows::newHeadlessTray(), tray.error().text()};
}

}  // namespace dokel::platform
