#include "app/run_ui.h"

#include <mutex>

#include "api/ui_status_adapter.h"
#include "app/signal_watcher.h"
#include "app/startup_helpers.h"
#include "app/update_wiring.h"
#include "build_config.h"
#include "core/editor_site.h"
#include "platform/tray_facility.h"
#include "shell/shell_menu_switch.h"
#include "smartlog/smartlog.h"
#include "telemetry/consent.h"
#include "ui/desktop.h"
#include "ui/icon.h"
#include "ui/traydriver/traydriver.h"

namespace dokel::app {
namespace {

// The name of the tray icon on the session bus.
constexpr const char* kTrayId = "nuvaridokel-helper";
// Tray hosts scale the icon down; the largest image looks best.
constexpr int kTrayIconSize = 64;

std::mutex quitMu;
platform::TrayFacility* runningTray = nullptr;
bool quitRequested = false;

// Opens url in the browser and logs a failure with failureMessage.
void openLogged(const std::string& url, const char* failureMessage) {
  if (Status opened = ui::OpenURL(url); !opened) {
    smartlog::warning(smartlog::kUi, failureMessage, opened.error().text());
  }
}

}  // namespace

ui::TrayCallbacks trayCallbacks(const state::Config& config,
                                std::shared_ptr<cards::ReaderAggregator> aggregator,
                                api::CertDaysLeftFn certDaysLeft, ShutdownFn shutdown) {
  const std::string site = build::kEditorUrl;
  ui::TrayCallbacks cb;
  cb.OnOpenWebApp = [site] {
    smartlog::info(smartlog::kUi, "Web sitesi açılıyor", "url=" + site);
    openLogged(site, "Tarayıcı açılamadı");
  };
  cb.OnOpenSettings = [page = editor::pageUrl(editor::kStatusPagePath)] {
    smartlog::info(smartlog::kUi, "Ayarlar açılıyor", "url=" + page);
    openLogged(page, "Ayarlar sayfası açılamadı");
  };
  cb.OnQuit = [shutdown = std::move(shutdown)] {
    smartlog::info(smartlog::kUi, "Tray menüsünden çıkış istendi");
    if (shutdown) shutdown();
  };
  cb.OnOpenCertGuide = [guide = editor::pageUrl(editor::kCertificateGuidePath)] {
    openLogged(guide, "Sertifika yenileme rehberi açılamadı");
  };
  cb.Status = std::make_shared<api::UiStatusAdapter>(
      std::move(aggregator), config.Port, publishedUpdateSnapshot, std::move(certDaysLeft));
  // The updater exists from the background services on; without one its item stays hidden.
  cb.Updates = trayUpdateProvider();
  cb.OnCheckUpdates = trayCheckUpdates();
  cb.OnInstallUpdate = trayInstallUpdate();
  cb.TelemetryEnabled = telemetry::telemetryEnabledSetting;
  cb.OnSetTelemetry = [](bool on) { telemetry::setTelemetryEnabled(on); };
  cb.ShellMenuEnabled = [] { return shell::shellMenuEnabled(); };
  cb.OnSetShellMenu = [](bool on) { shell::setShellMenuEnabled(on); };
  return cb;
}

void runUI(const state::Config& config, std::shared_ptr<cards::ReaderAggregator> aggregator,
           api::CertDaysLeftFn certDaysLeft, ShutdownFn shutdown) {
  // After a signal's shutdown the tray goes too (the watcher then ends the process anyway).
  startSignalWatcher([shutdown] {
    if (shutdown) shutdown();
    requestQuit();
  });
  StartupHelpers greeting = defaultStartupHelpers();
  greeting.telemetryNotice = [] { telemetry::showTelemetryNotice(); };
  startStartupHelpers(std::move(greeting));
  ui::TrayCallbacks callbacks =
      trayCallbacks(config, std::move(aggregator), std::move(certDaysLeft), std::move(shutdown));

  platform::SystemTray system = platform::NewSystemTray(kTrayId);
  if (!system.headlessReason.empty()) {
    smartlog::info(smartlog::kUi, "Masaüstü oturumu yok; tray simgesi gösterilmiyor",
                   "reason=" + system.headlessReason);
  }
  {
    std::lock_guard lock(quitMu);
    runningTray = system.tray.get();
    if (quitRequested) runningTray->quit();
  }
  traydriver::Run(*system.tray, std::move(callbacks),
                  traydriver::Options{editor::siteHost(), ui::iconPng(kTrayIconSize), nullptr});
  std::lock_guard lock(quitMu);
  runningTray = nullptr;
}

void requestQuit() {
  std::lock_guard lock(quitMu);
  quitRequested = true;
  if (runningTray != nullptr) runningTray->quit();
}

}  // namespace dokel::app
