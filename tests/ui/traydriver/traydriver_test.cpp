#include "ui/traydriver/traydriver.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "ui/traydriver/fake_tray.h"
#include "ui/traydriver/menu_texts.h"
#include "ui/traydriver/summarize_status.h"

namespace dokel::traydriver {
namespace {

using testing::FakeItem;

TEST(SummarizeStatusTest, FirstMatchingRowWins) {
  struct Case {
    bool running;
    int vendors, readers;
    const char* line;
  } cases[] = {
      {false, 0, 0, "✕ Servis kapalı"},
      {false, 2, 1, "✕ Servis kapalı"},
      {true, 0, 2, "⚠ Sürücü yok"},  // readers attached, but no driver module
      {true, 2, 0, "⚠ Kart yok"},
      {true, 2, 1, "● 1 okuyucu hazır"},  // two modules, one card between them
      {true, 1, 12, "● 12 okuyucu hazır"},
  };
  for (const auto& c : cases) {
    StatusSnapshot s;
    s.ServiceRunning = c.running;
    s.VendorsLoaded = c.vendors;
    s.ReaderCount = c.readers;
    EXPECT_EQ(traydriver::summarizeStatus(s), c.line) << c.running << c.vendors << c.readers;
  }
}

TEST(MenuTextsTest, CertificateAndUpdateTables) {
  EXPECT_EQ(certMenuText(std::nullopt), "");
  EXPECT_EQ(certMenuText(-4), "⚠ Sertifikanızın süresi doldu");
  EXPECT_EQ(certMenuText(0), "⚠ Sertifikanızın süresi bugün doluyor");
  EXPECT_EQ(certMenuText(1), "⚠ Sertifikanızın süresi 1 gün sonra doluyor");

  struct Case {
    UpdateState state;
    const char* title;
    bool enabled;
  } cases[] = {
      {UpdateState::Checking, "Güncelleme denetleniyor...", false},
      {UpdateState::Downloading, "Sürüm 1.0.7 indiriliyor...", false},
      {UpdateState::Installing, "Güncelleme kuruluyor...", false},
      {UpdateState::Error, "Güncelleme hatası: tekrar dene", true},
      {UpdateState::Ready, "Sürüm 1.0.7 hazır: kur", true},
      {UpdateState::Idle, "Güncellemeleri denetle", true},
      {UpdateState::UpToDate, "Güncellemeleri denetle", true},
      {UpdateState::Manual, "Güncellemeleri denetle", true},
  };
  for (const auto& c : cases) {
    auto item = updateMenuState(c.state, "1.0.7");
    EXPECT_EQ(item.title, c.title) << updateStateText(c.state);
    EXPECT_EQ(item.enabled, c.enabled) << updateStateText(c.state);
  }
}

// Whatever the test sets is what the next snapshot returns.
template <class T>
struct Scripted {
  std::mutex mu;
  T value{};
  T get() {
    std::lock_guard lock(mu);
    return value;
  }
  void set(T v) {
    std::lock_guard lock(mu);
    value = std::move(v);
  }
};

struct ScriptedStatus final : StatusProvider {
  Scripted<StatusSnapshot> now;
  StatusSnapshot snapshot() override { return now.get(); }
};
struct ScriptedUpdates final : ui::UpdateStatusProvider {
  Scripted<UpdateStatus> now;
  UpdateStatus updateSnapshot() override { return now.get(); }
};

const std::vector<std::uint8_t> kIcon = {0x89, 'P', 'N', 'G', 1, 2, 3};

class TrayDriverTest : public ::testing::Test {
 protected:
  void TearDown() override {
    tray.quit();
    if (runner.joinable()) runner.join();
  }

  // Every callback notes its call in the tray's event list.
  ui::TrayCallbacks allCallbacks() {
    ui::TrayCallbacks cb;
    cb.OnOpenWebApp = [this] { tray.note("web"); };
    cb.OnOpenSettings = [this] { tray.note("settings"); };
    cb.OnQuit = [this] { tray.note("OnQuit"); };
    cb.OnCheckUpdates = [this] { tray.note("CheckNow"); };
    cb.OnInstallUpdate = [this] { tray.note("InstallNow"); };
    cb.OnOpenCertGuide = [this] { tray.note("cert guide"); };
    cb.Status = status;
    cb.Updates = updates;
    cb.TelemetryEnabled = [] { return true; };
    cb.OnSetTelemetry = [this](bool on) { tray.note(on ? "telemetry on" : "telemetry off"); };
    cb.ShellMenuEnabled = [] { return false; };
    cb.OnSetShellMenu = [this](bool on) { tray.note(on ? "shell on" : "shell off"); };
    return cb;
  }

  // Starts Run on its own thread and waits until the menu is complete and takes clicks.
  void start(ui::TrayCallbacks cb) {
    runner = std::thread([this, cb = std::move(cb)] {
      traydriver::run(tray, cb, Options{"editor.dokel.example", kIcon, ticker});
      runReturned = true;
    });
    // Quit's click handler is the last thing the menu sets up.
    ASSERT_TRUE(tray.waitForItem("Çıkış", [](const FakeItem& quit) { return bool(quit.onClick); }));
  }

  testing::FakeTray tray;
  std::shared_ptr<testing::StepTicker> ticker = std::make_shared<testing::StepTicker>();
  std::shared_ptr<ScriptedStatus> status = std::make_shared<ScriptedStatus>();
  std::shared_ptr<ScriptedUpdates> updates = std::make_shared<ScriptedUpdates>();
  std::thread runner;
  std::atomic<bool> runReturned = false;
};

TEST_F(TrayDriverTest, BuildsTheMenuInOrderWithItsInitialStates) {
  StatusSnapshot s;
  s.VendorsLoaded = 1;
  s.ReaderCount = 2;
  s.CertDaysLeft = 3;  // shown only from the first refresh on
  status->now.set(s);
  start(allCallbacks());

  struct Row {
    std::string title, tooltip;
    bool checkBox, checked, enabled, visible;
  };
  const std::vector<Row> expected = {
      {"● 2 okuyucu hazır", "Servis durumu", false, false, false, true},
      {"Sertifika uyarısı", "Sertifika yenileme rehberini aç", false, false, true, false},
      {"", "", false, false, true, true},
      {"editor.dokel.example'u Aç", "Web sitesini aç", false, false, true, true},
      {"Ayarlar (giriş gerekir)", "Detaylı durum ve ayarlar (editor.dokel.example girişi gerekir)",
       false, false, true, true},
      {"Güncellemeleri denetle", "Yeni sürüm kontrolü", false, false, true, true},
      {"Anonim kullanım istatistiği gönder",
       "Günde bir kez kişisel bilgi içermeyen kullanım özeti gönderir", true, true, true, true},
      {"Sağ tık menüsünü göster",
       "DOKEL dosyalarında NUVARIDOKEL ile aç, imzala, imzayı doğrula ve Birlikte aç seçenekleri",
       true, false, true, true},
      {"", "", false, false, true, true},
      {"Çıkış", "Helper'ı kapat", false, false, true, true},
  };
  auto items = tray.items();
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].separator, expected[i].title.empty());
    EXPECT_EQ(items[i].title, expected[i].title);
    EXPECT_EQ(items[i].tooltip, expected[i].tooltip);
    EXPECT_EQ(items[i].checkBox, expected[i].checkBox);
    EXPECT_EQ(items[i].checked, expected[i].checked);
    EXPECT_EQ(items[i].enabled, expected[i].enabled);
    EXPECT_EQ(items[i].visible, expected[i].visible);
  }
  EXPECT_EQ(tray.tooltip(), "Nuvari DOKEL Helper");
  ASSERT_EQ(tray.iconSets().size(), 1u);
  EXPECT_EQ(tray.iconSets()[0], kIcon);
}

TEST_F(TrayDriverTest, AbsentProvidersAndSettersHideTheirItemsAndTheLineStaysPreparing) {
  start(ui::TrayCallbacks{});
  EXPECT_TRUE(tray.item("● Hazırlanıyor...").has_value());
  EXPECT_FALSE(tray.item("Güncellemeleri denetle")->visible);
  EXPECT_FALSE(tray.item("Anonim kullanım")->visible);
  EXPECT_FALSE(tray.item("Anonim kullanım")->checked);
  EXPECT_FALSE(tray.item("Sağ tık")->visible);
  // Clicks on items whose actions are absent change nothing; Quit still ends the tray.
  EXPECT_TRUE(tray.click("editor.dokel.example"));
  EXPECT_TRUE(tray.click("Güncellemeleri denetle"));
  EXPECT_TRUE(tray.click("Çıkış"));
  runner.join();
  EXPECT_EQ(tray.events(), std::vector<std::string>{"tray quit"});
}

TEST_F(TrayDriverTest, RefreshFollowsTheStatusAndTheCertificateWarning) {
  StatusSnapshot s;
  s.VendorsLoaded = 1;
  s.ReaderCount = 1;
  status->now.set(s);
  start(allCallbacks());

  s.ReaderCount = 0;
  s.CertDaysLeft = 3;
  status->now.set(s);
  ASSERT_TRUE(ticker->step());
  EXPECT_TRUE(tray.item("⚠ Kart yok").has_value());
  auto cert = tray.item("⚠ Sertifikanızın");
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->title, "⚠ Sertifikanızın süresi 3 gün sonra doluyor");
  EXPECT_TRUE(cert->visible);
  EXPECT_EQ(tray.iconSets().size(), 2u);  // set again on every refresh

  ASSERT_TRUE(tray.click("⚠ Sertifikanızın"));
  ASSERT_TRUE(tray.waitForEventCount(1));
  EXPECT_EQ(tray.events()[0], "cert guide");

  s.CertDaysLeft.reset();
  status->now.set(s);
  ASSERT_TRUE(ticker->step());
  EXPECT_FALSE(tray.item("⚠ Sertifikanızın")->visible);

  s.CertDaysLeft = -1;
  status->now.set(s);
  ASSERT_TRUE(ticker->step());
  cert = tray.item("⚠ Sertifikanızın");
  EXPECT_EQ(cert->title, "⚠ Sertifikanızın süresi doldu");
  EXPECT_TRUE(cert->visible);
}

TEST_F(TrayDriverTest, UpdateItemFollowsTheUpdaterAndItsClickInstallsOnlyWhenReady) {
  start(allCallbacks());
  struct Case {
    UpdateState state;
    const char* title;
    bool enabled;
    const char* click;  // what a click starts; nullptr: the item takes none while disabled
  } cases[] = {
      {UpdateState::Ready, "Sürüm 1.0.7 hazır: kur", true, "InstallNow"},
      {UpdateState::Downloading, "Sürüm 1.0.7 indiriliyor...", false, nullptr},
      {UpdateState::Error, "Güncelleme hatası: tekrar dene", true, "CheckNow"},
      {UpdateState::Idle, "Güncellemeleri denetle", true, "CheckNow"},
      {UpdateState::Manual, "Güncellemeleri denetle", true, "CheckNow"},
  };
  std::size_t clicks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(updateStateText(c.state)));
    updates->now.set(UpdateStatus{c.state, "1.0.7"});
    ASSERT_TRUE(ticker->step());
    auto items = tray.items();
    const FakeItem& update = items.at(5);
    EXPECT_EQ(update.title, c.title);
    EXPECT_EQ(update.enabled, c.enabled);
    EXPECT_TRUE(update.visible);
    if (!c.click) continue;
    ASSERT_TRUE(tray.click(c.title));
    ASSERT_TRUE(tray.waitForEventCount(++clicks));
    EXPECT_EQ(tray.events().back(), c.click);
  }
}

TEST_F(TrayDriverTest, SwitchFlipsAtOnceAndTellsItsSetter) {
  start(allCallbacks());
  ASSERT_TRUE(tray.click("Anonim kullanım"));
  ASSERT_TRUE(tray.waitForEventCount(1));
  EXPECT_EQ(tray.events()[0], "telemetry off");
  EXPECT_FALSE(tray.item("Anonim kullanım")->checked);

  ASSERT_TRUE(tray.click("Sağ tık"));
  ASSERT_TRUE(tray.waitForEventCount(2));
  EXPECT_EQ(tray.events()[1], "shell on");
  EXPECT_TRUE(tray.item("Sağ tık")->checked);

  ASSERT_TRUE(tray.click("Anonim kullanım"));
  ASSERT_TRUE(tray.waitForEventCount(3));
  EXPECT_EQ(tray.events()[2], "telemetry on");
  EXPECT_TRUE(tray.item("Anonim kullanım")->checked);
}

TEST_F(TrayDriverTest, QuitCallsOnQuitThenQuitsTheTrayOnceAndRunReturns) {
  start(allCallbacks());
  ASSERT_TRUE(tray.click("editor.dokel.example'u Aç"));
  ASSERT_TRUE(tray.click("Ayarlar"));
  ASSERT_TRUE(tray.click("Çıkış"));
  runner.join();
  EXPECT_TRUE(runReturned);
  EXPECT_EQ(tray.events(), (std::vector<std::string>{"web", "settings", "OnQuit", "tray quit"}));
  EXPECT_EQ(tray.quitCalls(), 1);
}

TEST_F(TrayDriverTest, AThrowingActionLeavesTheMenuWorking) {
  auto cb = allCallbacks();
  cb.OnOpenWebApp = [] { throw std::runtime_error("no browser"); };
  start(cb);
  ASSERT_TRUE(tray.click("editor.dokel.example'u Aç"));
  ASSERT_TRUE(tray.click("Ayarlar"));
  ASSERT_TRUE(tray.waitForEventCount(1));
  EXPECT_EQ(tray.events()[0], "settings");
}

TEST_F(TrayDriverTest, QuitFromElsewhereEndsRunAndItsTasks) {
  start(allCallbacks());
  tray.quit();  // the signal path: the tray quits without its menu
  runner.join();
  EXPECT_TRUE(runReturned);
  EXPECT_EQ(tray.events(), std::vector<std::string>{"tray quit"});
}

}  // namespace
}  // namespace dokel::traydriver
