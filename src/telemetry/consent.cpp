#include "telemetry/consent.h"

#include "platform/files.h"
#include "smartlog/smartlog.h"
#include "state/firstrun.h"
#include "state/prefs.h"
#include "state/statefile.h"
#include "telemetry/process_telemetry.h"

namespace dokel::telemetry {
namespace {

state::UserPrefs currentPrefs() {
  std::shared_ptr<state::PrefsStore> store = state::processPrefs();
  return store ? store->get() : state::UserPrefs{};
}

}  // namespace

std::string telemetryNoticeMarkerPath() {
  return state::stateFilePath(".telemetry_notice");
}

bool telemetryNoticeShown() {
  return platform::pathExists(telemetryNoticeMarkerPath());
}

bool telemetryAllowed() {
  return !currentPrefs().TelemetryOff && telemetryNoticeShown();
}

bool telemetryEnabledSetting() {
  return !currentPrefs().TelemetryOff;
}

void showTelemetryNotice(const NoticeFn& notify, const NoticeReachFn& reached) {
  if (currentPrefs().TelemetryOff || telemetryNoticeShown()) return;
  Status shown = notify ? notify("Anonim kullanım istatistiği",
                                 "Günde bir kez sürüm, işletim sistemi, kart türü ve imza sayıları "
                                 "gönderilir; kişisel bilgi gönderilmez. Tray menüsünden "
                                 "kapatabilirsiniz.")
                        : fail("no notifications");
  if (shown && reached) shown = reached();
  if (!shown) {
    smartlog::warning(smartlog::kUi, "Kullanım istatistiği bildirimi gösterilemedi",
                      shown.error().text());
    return;
  }
  state::markOnce(telemetryNoticeMarkerPath());
}

void setTelemetryEnabled(bool on) {
  if (std::shared_ptr<state::PrefsStore> store = state::processPrefs()) {
    store->update([on](state::UserPrefs& prefs) { prefs.TelemetryOff = !on; });
  }
  if (!on) {
    if (std::shared_ptr<Telemetry> telemetry = processTelemetry()) telemetry->clearCounts();
  }
  smartlog::info(smartlog::kUi, "Anonim kullanım istatistiği ayarı değişti",
                 std::string("enabled=") + (on ? "true" : "false"));
}

}  // namespace dokel::telemetry
