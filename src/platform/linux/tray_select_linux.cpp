#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/environment.h"
#include "platform/linux/tray_headless_linux.h"
#include "platform/linux/tray_indicator_linux.h"
#include "platform/tray_facility.h"

namespace dokel::platform {
namespace {

// Why no icon can be shown here; empty when the desktop tray can start.
std::string headlessReason() {
  const Environment& env = processEnvironment();
  if (env.get("DISPLAY").empty() && env.get("WAYLAND_DISPLAY").empty()) {
    return "no graphical session (DISPLAY and WAYLAND_DISPLAY unset)";
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string reason = std::string("no session bus: ") + (error ? error->message : "unknown");
    g_clear_error(&error);
    return reason;
  }
  g_object_unref(bus);
  if (!gtk_init_check(nullptr, nullptr)) return "GTK could not open the display";
  return {};
}

}  // namespace

SystemTray newSystemTray(const std::string& appId) {
  std::string reason = headlessReason();
  if (!reason.empty()) return {std::make_unique<HeadlessTray>(), std::move(reason)};
  return {newIndicatorTray(appId), {}};
}

}  // namespace dokel::platform
