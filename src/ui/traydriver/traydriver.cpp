#include "ui/traydriver/traydriver.h"

#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include "smartlog/smartlog.h"
#include "ui/traydriver/click_queue.h"
#include "ui/traydriver/menu_texts.h"
#include "ui/traydriver/summarize_status.h"

namespace dokel::traydriver {
namespace {

using platform::TrayItem;

// The items that change after the menu is built.
struct TrayMenu {
  TrayItem status = -1;
  TrayItem cert = -1;
  TrayItem webApp = -1;
  TrayItem settings = -1;
  TrayItem update = -1;
  TrayItem quit = -1;
};

enum class ClickedItem { webApp, settings, cert, update, quit };

// A callback of the program must not end the tray's task (nor the process) by throwing.
void guarded(const char* what, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    smartlog::warning(smartlog::kUi, "Tray işlemi beklenmeyen bir hatayla kesildi",
                      std::string("op=") + what + " err=" + e.what());
  } catch (...) {
    smartlog::warning(smartlog::kUi, "Tray işlemi beklenmeyen bir hatayla kesildi",
                      std::string("op=") + what);
  }
}

void callIfPresent(const char* what, const std::function<void()>& fn) {
  if (fn) guarded(what, fn);
}

class TrayDriver {
 public:
  TrayDriver(platform::TrayFacility& tray, ui::TrayCallbacks callbacks, Options options)
      : tray_(tray), cb_(std::move(callbacks)), options_(std::move(options)) {
    if (!options_.ticker) options_.ticker = newIntervalTicker(kRefreshInterval);
  }

  // The tasks end here: the tray has quit, so nothing they would change is shown any more.
  ~TrayDriver() {
    options_.ticker->stop();
    clicks_.close();
    for (auto& q : switchClicks_) q->close();
    for (auto& t : tasks_) t.join();
  }

  TrayDriver(const TrayDriver&) = delete;
  TrayDriver& operator=(const TrayDriver&) = delete;

  void onReady() {
    std::string line = "● Hazırlanıyor...";
    if (cb_.Status) {
      guarded("snapshot", [&] { line = traydriver::summarizeStatus(cb_.Status->snapshot()); });
    }
    tray_.setIcon(options_.iconPng);
    tray_.setTooltip(kTrayTooltip);
    buildMenu(line);
    if (cb_.Status) tasks_.emplace_back([this] { refreshMenu(); });
    tasks_.emplace_back([this] { handleClicks(); });
  }

 private:
  void buildMenu(const std::string& statusLine) {
    menu_.status = tray_.addItem(statusLine, "Servis durumu");
    tray_.setItemEnabled(menu_.status, false);
    menu_.cert = tray_.addItem("Sertifika uyarısı", "Sertifika yenileme rehberini aç");
    tray_.setItemVisible(menu_.cert, false);
    tray_.addSeparator();
    menu_.webApp = tray_.addItem(options_.siteHost + "'u Aç", "Web sitesini aç");
    menu_.settings =
        tray_.addItem("Ayarlar (giriş gerekir)",
                      "Detaylı durum ve ayarlar (" + options_.siteHost + " girişi gerekir)");
    menu_.update = tray_.addItem("Güncellemeleri denetle", "Yeni sürüm kontrolü");
    if (!cb_.Updates) tray_.setItemVisible(menu_.update, false);
    addToggleItem("Anonim kullanım istatistiği gönder",
                  "Günde bir kez kişisel bilgi içermeyen kullanım özeti gönderir",
                  cb_.TelemetryEnabled, cb_.OnSetTelemetry);
    addToggleItem("Sağ tık menüsünü göster",
                  "DOKEL dosyalarında NUVARIDOKEL ile aç, imzala, imzayı doğrula ve Birlikte aç "
                  "seçenekleri",
                  cb_.ShellMenuEnabled, cb_.OnSetShellMenu);
    tray_.addSeparator();
    menu_.quit = tray_.addItem("Çıkış", "Helper'ı kapat");

    for (auto [item, which] :
         {std::pair{menu_.webApp, ClickedItem::webApp},
          std::pair{menu_.settings, ClickedItem::settings},
          std::pair{menu_.cert, ClickedItem::cert}, std::pair{menu_.update, ClickedItem::update},
          std::pair{menu_.quit, ClickedItem::quit}}) {
      tray_.onItemClicked(item, [this, which = which] { clicks_.push(which); });
    }
  }

  void addToggleItem(const std::string& title, const std::string& tooltip,
                     const std::function<bool()>& state, std::function<void(bool)> setter) {
    bool checked = false;
    if (state) guarded("switch state", [&] { checked = state(); });
    TrayItem item = tray_.addCheckItem(title, tooltip, checked);
    if (!setter) {
      tray_.setItemVisible(item, false);
      return;
    }
    auto& queue = *switchClicks_.emplace_back(std::make_unique<ClickQueue<bool>>());
    tray_.onItemClicked(item, [&queue] { queue.push(true); });
    tasks_.emplace_back([this, item, checked, &queue, setter = std::move(setter)]() mutable {
      while (queue.pop()) toggleCheckbox(item, checked, setter);
    });
  }

  // The switch's state is its own from here on: never read back from the preferences.
  void toggleCheckbox(TrayItem item, bool& checked, const std::function<void(bool)>& setter) {
    checked = !checked;
    tray_.setItemChecked(item, checked);
    guarded("switch", [&] { setter(checked); });
  }

  void refreshMenu() {
    std::string certText;
    while (options_.ticker->next()) {
      guarded("refresh", [&] {
        StatusSnapshot status = cb_.Status->snapshot();
        tray_.setItemTitle(menu_.status, traydriver::summarizeStatus(status));
        certText = applyCertMenu(status.CertDaysLeft, certText);
        tray_.setIcon(options_.iconPng);
        if (cb_.Updates) {
          UpdateStatus update = cb_.Updates->updateSnapshot();
          applyUpdateMenu(update.State, update.LatestVersion);
        }
      });
    }
  }

  std::string applyCertMenu(std::optional<int> daysLeft, const std::string& previous) {
    std::string text = certMenuText(daysLeft);
    if (text == previous) return text;
    if (text.empty()) {
      tray_.setItemVisible(menu_.cert, false);
    } else {
      tray_.setItemTitle(menu_.cert, text);
      tray_.setItemVisible(menu_.cert, true);
    }
    return text;
  }

  void applyUpdateMenu(UpdateState state, const std::string& latestVersion) {
    UpdateItemState item = updateMenuState(state, latestVersion);
    tray_.setItemTitle(menu_.update, item.title);
    tray_.setItemEnabled(menu_.update, item.enabled);
  }

  void handleClicks() {
    while (auto which = clicks_.pop()) {
      switch (*which) {
        case ClickedItem::webApp:
          callIfPresent("web site", cb_.OnOpenWebApp);
          break;
        case ClickedItem::settings:
          callIfPresent("settings", cb_.OnOpenSettings);
          break;
        case ClickedItem::cert:
          callIfPresent("certificate guide", cb_.OnOpenCertGuide);
          break;
        case ClickedItem::update:
          handleUpdateClick();
          break;
        case ClickedItem::quit:
          callIfPresent("quit", cb_.OnQuit);
          tray_.quit();
          return;
      }
    }
  }

  void handleUpdateClick() {
    bool ready = false;
    if (cb_.Updates) {
      guarded("update state",
              [&] { ready = cb_.Updates->updateSnapshot().State == UpdateState::Ready; });
    }
    callIfPresent("update", ready ? cb_.OnInstallUpdate : cb_.OnCheckUpdates);
  }

  platform::TrayFacility& tray_;
  const ui::TrayCallbacks cb_;
  Options options_;
  TrayMenu menu_;
  ClickQueue<ClickedItem> clicks_;
  std::vector<std::unique_ptr<ClickQueue<bool>>> switchClicks_;
  std::vector<std::thread> tasks_;
};

}  // namespace

void run(platform::TrayFacility& tray, ui::TrayCallbacks callbacks, Options options) {
  TrayDriver driver(tray, std::move(callbacks), std::move(options));
  tray.run([&driver] { driver.onReady(); });
}

}  // namespace dokel::traydriver
