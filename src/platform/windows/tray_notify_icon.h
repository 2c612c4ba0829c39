#pragma once

// The notification-area tray: a Shell_NotifyIconW icon owned by a hidden window on the thread that
// runs the tray. Changes from other threads only update the tray's model and post a message to
// that window; the icon and the menu are touched on its thread alone. The menu is built from the
// model each time it opens, so hidden items are simply left out.

#include <windows.h>

#include <memory>
#include <string>

#include "core/error.h"
#include "platform/tray_facility.h"

namespace dokel::platform::windows {

// The class of the tray's window, and the WM_COMMAND identifier of an item's click: what a test
// (or an accessibility tool) needs to find the window and click an item.
inline constexpr wchar_t kTrayWindowClass[] = L"NuvariDokelHelperTray";
inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
constexpr WPARAM trayCommandId(TrayItem item) {
  return static_cast<WPARAM>(0x100 + item);
}

// Creates the window and adds the icon; call on the thread that will run the tray. An error (the
// reason, for the log) when the window cannot be made or the shell refuses the icon.
Result<std::unique_ptr<TrayFacility>> newNotifyIconTray();

}  // namespace dokel::platform::windows
