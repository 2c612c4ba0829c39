#include "app/startup_helpers.h"

#include <thread>

#include "core/editor_site.h"
#include "smartlog/exception_log.h"
#include "smartlog/smartlog.h"
#include "state/firstrun.h"

namespace dokel::app {

StartupHelpers defaultStartupHelpers(std::shared_ptr<ui::Notifications> notifications) {
  StartupHelpers helpers;
  helpers.statusPageUrl = editor::pageUrl(editor::kStatusPagePath);
  helpers.isFirstRun = [] { return state::isFirstRun(); };
  helpers.notify = ui::notifyWith(std::move(notifications));
  helpers.openURL = [](const std::string& url) { return ui::openURL(url); };
  helpers.wait = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return helpers;
}

void runStartupHelpers(const StartupHelpers& helpers) {
  helpers.wait(kGreetingDelay);
  if (helpers.isFirstRun()) {
    smartlog::info(smartlog::kStartup, "İlk açılış algılandı, ayarlar sayfası açılıyor",
                   "url=" + helpers.statusPageUrl);
    // The notification first: showing it may take a while, and the browser would cover it.
    if (Status shown = helpers.notify("Nuvari DOKEL Helper kuruldu",
                                      "Tarayıcıda ayarlar sayfası açılıyor. Kart sürücülerini "
                                      "kontrol et.");
        !shown) {
      smartlog::warning(smartlog::kUi, "Toast bildirimi gönderilemedi", shown.error().text());
    }
    if (Status opened = helpers.openURL(helpers.statusPageUrl); !opened) {
      smartlog::warning(smartlog::kUi, "İlk açılışta tarayıcı açılamadı", opened.error().text());
    }
  } else if (Status shown = helpers.notify("Nuvari DOKEL Helper aktif",
                                           "Saat yanındaki ikon üzerinden ayarlara ulaşabilirsin.");
             !shown) {
    smartlog::warning(smartlog::kUi, "Toast bildirimi gönderilemedi", shown.error().text());
  }
  if (helpers.telemetryNotice) helpers.telemetryNotice();
}

void startStartupHelpers(StartupHelpers helpers) {
  try {
    std::thread([helpers = std::move(helpers)] {
      try {
        runStartupHelpers(helpers);
      } catch (...) {
        smartlog::logException(smartlog::kUi, "Açılış karşılaması beklenmeyen bir hatayla kesildi",
                               {}, std::current_exception());
      }
    }).detach();
  } catch (...) {
    // No thread for the greeting: the helper serves without it.
    smartlog::logException(smartlog::kUi, "Açılış karşılaması başlatılamadı", {},
                           std::current_exception());
  }
}

}  // namespace dokel::app
