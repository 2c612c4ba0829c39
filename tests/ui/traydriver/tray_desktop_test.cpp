// The menu on the real status-notifier tray, read and clicked over the session bus the way a
// desktop's tray host does.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/tray_facility.h"
#include "support/desktop/desktop_session.h"
#include "support/scoped_env.h"
#include "ui/traydriver/traydriver.h"

namespace dokel::traydriver {
namespace {

using namespace std::chrono_literals;

struct FixedStatus final : StatusProvider {
  StatusSnapshot snapshot() override {
    StatusSnapshot s;
    s.VendorsLoaded = 1;
    s.ReaderCount = 1;
    return s;
  }
};

class Calls {
 public:
  void add(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// The menu is built on the tray's loop right after the item registers: wait until the bus shows
// it whole (a bounded number of short waits, each a round trip to the watcher).
std::vector<std::string> settledLabels(
    testing::DesktopSession& desktop,
    const std::function<bool(const std::vector<std::string>&)>& done) {
  std::vector<std::string> labels;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (auto read = desktop.visibleLabels()) labels = *read;
    if (done(labels)) break;
    std::this_thread::sleep_for(50ms);
  }
  return labels;
}

TEST(TrayDesktopTest, RegistersWithTheWatcherShowsTheMenuAndQuitsFromIt) {
  if (auto missing = testing::DesktopSession::missingTools(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  testing::DesktopSession desktop;
  ASSERT_EQ(desktop.start(), "");
  testing::ScopedEnv display("DISPLAY", desktop.display().c_str());
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", desktop.busAddress().c_str());
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  testing::ScopedEnv accessibility("NO_AT_BRIDGE", "1");

  platform::SystemTray system = platform::newSystemTray("nuvaridokel-tray-test");
  ASSERT_EQ(system.headlessReason, "");

  Calls calls;
  ui::TrayCallbacks cb;
  cb.Status = std::make_shared<FixedStatus>();
  cb.OnOpenSettings = [&] { calls.add("settings"); };
  cb.OnQuit = [&] { calls.add("quit"); };
  cb.TelemetryEnabled = [] { return true; };
  cb.OnSetTelemetry = [&](bool on) { calls.add(on ? "telemetry on" : "telemetry off"); };
  const std::vector<std::uint8_t> icon = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 7};

  nlohmann::json registered;
  std::vector<std::string> labels, afterToggle;
  std::thread host([&] {
    if (auto r = desktop.next("registered")) registered = *r;
    const std::string last = "Çıkış";
    labels = settledLabels(desktop, [&](const auto& l) { return !l.empty() && l.back() == last; });
    desktop.command("click Anonim kullanım istatistiği gönder");
    desktop.next("clicked");
    desktop.command("click Ayarlar (giriş gerekir)");
    desktop.next("clicked");
    desktop.command("click Çıkış");
    // Whatever happened above, the tray must end for the test to end.
    if (!desktop.next("clicked", 10s)) system.tray->quit();
  });
  traydriver::run(*system.tray, cb, Options{"editor.dokel.example", icon, nullptr});
  host.join();

  EXPECT_EQ(registered.value("id", ""), "nuvaridokel-tray-test");
  EXPECT_EQ(registered.value("title", ""), "Nuvari DOKEL Helper");
  EXPECT_EQ(registered.value("status", ""), "Active");
  const std::string iconFile =
      registered.value("iconThemePath", "") + "/" + registered.value("icon", "") + ".png";
  std::ifstream in(iconFile, std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), icon) << iconFile;

  const std::vector<std::string> expected = {"● 1 okuyucu hazır",
                                             "-",
                                             "editor.dokel.example'u Aç",
                                             "Ayarlar (giriş gerekir)",
                                             "Anonim kullanım istatistiği gönder",
                                             "-",
                                             "Çıkış"};
  EXPECT_EQ(labels, expected);
  // Each click reached its action once; the switch has a task of its own, so only Quit's place
  // (after everything) is fixed.
  auto all = calls.all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all.back(), "quit");
  EXPECT_NE(std::find(all.begin(), all.end(), "telemetry off"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "settings"), all.end());
}

}  // namespace
}  // namespace dokel::traydriver
