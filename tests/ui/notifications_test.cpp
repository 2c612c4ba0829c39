// The helper's notifications go through the desktop's notification service: without a session
// bus they fail with the notifier's reason, and the caller is told so.

#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/desktop.h"

namespace dokel {
namespace {

TEST(DesktopNotify, WithoutASessionBusNotifyReturnsAnError) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/dokel-bus", 1);
  ui::Notifications notifications;
  auto shown = notifications.notify("Nuvari DOKEL Helper aktif", "m");
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().text().find("session bus: "), std::string::npos) << shown.error().text();
  auto linked = notifications.notifyLink("t", "m", "https://x.example/");
  EXPECT_FALSE(linked);
}

}  // namespace
}  // namespace dokel
