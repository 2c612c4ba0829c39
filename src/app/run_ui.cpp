#include "app/run_ui.h"

#include <chrono>
#include <string>

#include "api/ui_status_adapter.h"
#include "app/signal_watcher.h"
#include "app/startup_helpers.h"
#include "app/tray_lifetime.h"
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

// How long the end of the process waits for the tray's loop to remove the icon. The loop takes
// the quit message at once, but the removal is a call into the shell that returns when the shell
// has done it: Wine's, for one, hides its tray window with the last icon and waits up to 2 s for
// the X server to confirm. The limit only guards against a shell that does not answer at all.
constexpr std::chrono::seconds kTrayEndWait{5};

void logIconLeftBehind() {
  smartlog::warning(
      smartlog::kUi, "Tray simgesi kapanışta kaldırılamadı",
      "component=tray wait_ms=" + std::to_string(std::chrono::milliseconds(kTrayEndWait).count()));
}

// Opens url in the browser and logs a failure with failureMessage.
void openLogged(const std::string& url, const char* failureMessage) {
  if (Status opened = ui::openURL(url); !opened) {
    smartlog::warning(smartlog::kUi, failureMessage, opened.error().text());
  }
}

}  // namespace

ui::TrayCallbacks trayCallbacks(const state::Config& config,
                                std::shared_ptr<cards::ReaderAggregator> aggregator,
                                api::CertDaysLeftFn certDaysLeft, ShutdownFn shutdown,
                                std::shared_ptr<Services> services) {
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
      std::move(aggregator), config.Port, updateSnapshotOf(services), std::move(certDaysLeft));
  // The updater exists from the background services on; without one its item stays hidden.
  cb.Updates = trayUpdateProvider(*services);
  cb.OnCheckUpdates = trayCheckUpdates(services);
  cb.OnInstallUpdate = trayInstallUpdate(services);
  cb.TelemetryEnabled = [services] {
    return telemetry::telemetryEnabledSetting(services->prefs().get());
  };
  cb.OnSetTelemetry = [services](bool on) {
    telemetry::setTelemetryEnabled(services->prefs().get(), services->telemetry().get(), on);
  };
  cb.ShellMenuEnabled = [services] {
    return !services->prefs() || shell::shellMenuEnabled(*services->prefs());
  };
  cb.OnSetShellMenu = [services](bool on) {
    if (auto prefs = services->prefs()) shell::setShellMenuEnabled(*prefs, on);
  };
  return cb;
}

void runUI(const state::Config& config, std::shared_ptr<cards::ReaderAggregator> aggregator,
           api::CertDaysLeftFn certDaysLeft, ShutdownFn shutdown,
           std::shared_ptr<Services> services) {
  // After a signal's or WM_CLOSE's shutdown the tray goes too, and its icon before the process.
  // The watcher ends the process from its own task: the services stay with it until then.
  startSignalWatcher([shutdown, services](platform::TerminationRequest request) {
    if (shutdown) shutdown();
    if (!services->tray.endFor(request, kTrayEndWait)) logIconLeftBehind();
  });
  StartupHelpers greeting = defaultStartupHelpers(services->notifications);
  greeting.telemetryNotice = [services] {
    telemetry::showTelemetryNotice(services->prefs().get(), ui::notifyWith(services->notifications),
                                   ui::notificationsReachUser);
  };
  startStartupHelpers(std::move(greeting));
  ui::TrayCallbacks callbacks = trayCallbacks(
      config, std::move(aggregator), std::move(certDaysLeft), std::move(shutdown), services);

  services->tray.run(
      [] {
        platform::SystemTray system = platform::newSystemTray(kTrayId);
        if (!system.headlessReason.empty()) {
          smartlog::info(smartlog::kUi, "Masaüstü oturumu yok; tray simgesi gösterilmiyor",
                         "reason=" + system.headlessReason);
        }
        return std::move(system.tray);
      },
      [&callbacks](platform::TrayFacility& tray) {
        traydriver::run(
            tray, std::move(callbacks),
            traydriver::Options{editor::siteHost(), ui::iconPng(kTrayIconSize), nullptr});
      });
}

void endTrayBeforeExit(TrayLifetime& tray) {
  if (!tray.quitAndWait(kTrayEndWait)) logIconLeftBehind();
}

}  // namespace dokel::app
