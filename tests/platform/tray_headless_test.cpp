// The tray without a desktop: a loop that only waits for quit, whichever thread asks and when.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/system_family.h"
#include "platform/tray_facility.h"
#include "support/scoped_env.h"

namespace dokel::platform {
namespace {

SystemTray headlessTray() {
  testing::ScopedEnv display("DISPLAY", nullptr);
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  return newSystemTray("nuvaridokel-headless-test");
}

TEST(HeadlessTrayTest, WithoutADisplayTheTraySaysWhyAndRunsUntilQuitFromAnotherThread) {
  SystemTray system = headlessTray();
  ASSERT_NE(system.headlessReason, "");
  if (!runningOnWindows()) {  // Windows names the window or the notification area that failed
    EXPECT_NE(system.headlessReason.find("no graphical session"), std::string::npos);
  }

  std::atomic<bool> ready = false;
  std::thread other;
  system.tray->run([&] {
    ready = true;
    // The menu's code runs as on a desktop: items get distinct handles, changes are accepted.
    TrayItem a = system.tray->addItem("a", "tip");
    TrayItem b = system.tray->addCheckItem("b", "tip", true);
    EXPECT_NE(a, b);
    system.tray->setItemTitle(a, "a2");
    // b by value: this callback returns while the thread may still be starting.
    other = std::thread([&system, b] {
      system.tray->setItemVisible(b, false);
      system.tray->quit();
      system.tray->quit();  // only the first counts
    });
  });
  other.join();
  EXPECT_TRUE(ready);
}

TEST(HeadlessTrayTest, QuitBeforeRunMakesRunReturnAtOnce) {
  SystemTray system = headlessTray();
  system.tray->quit();
  bool ready = false;
  system.tray->run([&] { ready = true; });
  EXPECT_FALSE(ready);
}

TEST(HeadlessTrayTest, QuitFromTheReadyCallbackItselfEndsTheLoop) {
  SystemTray system = headlessTray();
  int readyCalls = 0;
  system.tray->run([&] {
    ++readyCalls;
    system.tray->quit();
  });
  EXPECT_EQ(readyCalls, 1);
}

}  // namespace
}  // namespace dokel::platform
