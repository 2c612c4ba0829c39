// The helper's tray and start-up greeting, end to end: the real executable on a private X server
// and session bus whose test watcher reads and clicks the tray's menu and receives its
// notifications; and the same helper without any desktop.
#include <gtest/gtest.h>

#include <signal.h>

#include "app/helper_process.h"
#include "build_config.h"
#include "support/desktop/desktop_session.h"
#include "support/http_test_client.h"

namespace dokel::app {
namespace {

class TrayProcessTest : public HelperProcessTest {
 protected:
  // Waits (bounded) until the log contains text; the helper writes each line through.
  bool logShows(const std::string& text) {
    for (int poll = 0; poll < 2000; ++poll) {
      if (logText().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  static std::string statusPage() { return std::string(build::kEditorUrl) + "/helper-durumu"; }
};

TEST_F(TrayProcessTest, TrayRegistersGreetsOnceAndItsQuitStopsTheHelper) {
  if (auto missing = testing::DesktopSession::missingTools(); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  testing::DesktopSession desktop;
  ASSERT_EQ(desktop.start(), "");
  desktopEnv_ = desktop.desktopVariables();

  // First start: the tray appears with its menu, the "installed" notification comes, then the
  // status page opens.
  ASSERT_NE(startServing(), 0) << logText();
  auto registered = desktop.next("registered");
  ASSERT_TRUE(registered) << logText();
  EXPECT_EQ((*registered)["id"], "nuvaridokel-helper");
  EXPECT_EQ((*registered)["title"], "Nuvari DOKEL Helper");

  auto greeting = desktop.next("notify");
  ASSERT_TRUE(greeting) << logText();
  EXPECT_EQ((*greeting)["summary"], "Nuvari DOKEL Helper kuruldu");
  EXPECT_EQ((*greeting)["body"],
            "Tarayıcıda ayarlar sayfası açılıyor. Kart sürücülerini kontrol et.");
  ASSERT_TRUE(logShows(
      "İlk açılış algılandı, ayarlar sayfası açılıyor (technical: url=" + statusPage() + ")"));
  for (int poll = 0; poll < 2000 && openedUrls().empty(); ++poll) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(openedUrls(), statusPage() + "\n");
  // Last, the one-time telemetry notice.
  auto notice = desktop.next("notify");
  ASSERT_TRUE(notice) << logText();
  EXPECT_EQ((*notice)["summary"], "Anonim kullanım istatistiği");

  // The status line depends on the card modules of the machine.
  std::vector<std::string> labels;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (auto read = desktop.visibleLabels()) labels = *read;
    if (!labels.empty() && labels.back() == "Çıkış") break;
    std::this_thread::sleep_for(50ms);
  }
  const std::string host = std::string(build::kEditorUrl).substr(std::string("https://").size());
  ASSERT_FALSE(labels.empty());
  const std::string status = labels.front();
  EXPECT_TRUE(status == "⚠ Sürücü yok" || status == "⚠ Kart yok" ||
              status.ends_with("okuyucu hazır"))
      << status;
  labels.erase(labels.begin());
  EXPECT_EQ(labels,
            (std::vector<std::string>{
                "-", host + "'u Aç", "Ayarlar (giriş gerekir)", "Güncellemeleri denetle",
                "Anonim kullanım istatistiği gönder", "Sağ tık menüsünü göster", "-", "Çıkış"}));

  desktop.command("click Çıkış");
  ASSERT_TRUE(desktop.next("clicked"));
  EXPECT_EQ(waitExit(), 0);
  EXPECT_EQ(stderrText(), "");
  std::string log = logText();
  auto asked = log.find("INFO  [ui] Tray menüsünden çıkış istendi\n");
  auto closing = log.find("INFO  [startup] Kapanış başlatıldı\n");
  auto stopped = log.find("INFO  [startup] Durduruldu\n");
  ASSERT_NE(asked, std::string::npos) << log;
  EXPECT_LT(asked, closing) << log;
  EXPECT_LT(closing, stopped) << log;
  EXPECT_EQ(log.find("Kapanış başlatıldı", stopped), std::string::npos) << log;  // once
  EXPECT_EQ(log.find("tray simgesi gösterilmiyor"), std::string::npos) << log;

  // Second start for the same user: only the "active" notification, no browser.
  ASSERT_NE(startServing(/*keepState=*/true), 0) << logText();
  ASSERT_TRUE(desktop.next("registered"));
  greeting = desktop.next("notify");
  ASSERT_TRUE(greeting) << logText();
  EXPECT_EQ((*greeting)["summary"], "Nuvari DOKEL Helper aktif");
  EXPECT_EQ((*greeting)["body"], "Saat yanındaki ikon üzerinden ayarlara ulaşabilirsin.");
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(waitExit(), 0);
  EXPECT_EQ(openedUrls(), statusPage() + "\n");
  EXPECT_EQ(logText().find("İlk açılış algılandı", logText().find(statusPage()) + 1),
            std::string::npos);
}

TEST_F(TrayProcessTest, WithoutADesktopServesHeadlessAndGreetsWithoutATray) {
  const int port = startServing();
  ASSERT_NE(port, 0) << logText();
  EXPECT_TRUE(
      logShows("INFO  [ui] Masaüstü oturumu yok; tray simgesi gösterilmiyor "
               "(technical: reason=no graphical session"))
      << logText();
  auto health = testing::exchange(port, "GET", "/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // The first start still opens the status page; the notification has no server to go to.
  for (int poll = 0; poll < 2000 && openedUrls().empty(); ++poll) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(openedUrls(), statusPage() + "\n");
  EXPECT_TRUE(logShows("WARN  [ui] Toast bildirimi gönderilemedi")) << logText();

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(waitExit(), 0);
  EXPECT_NE(logText().find("INFO  [startup] Durduruldu\n"), std::string::npos) << logText();
}

}  // namespace
}  // namespace dokel::app
