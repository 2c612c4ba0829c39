#include "telemetry/consent.h"

#include "platform/files.h"
#include "smartlog/smartlog.h"
#include "state/firstrun.h"
#include "state/prefs.h"
#include "state/statefile.h"

namespace dokel::telemetry {
namespace {

state::UserPrefs currentPrefs(const state::PrefsStore* store) {
  return store != nullptr ? store->get() : state::UserPrefs{};
}

}  // namespace

std::string telemetryNoticeMarkerPath() {
  return state::stateFilePath(".telemetry_notice");
}

bool telemetryNoticeShown() {
  return platform::pathExists(telemetryNoticeMarkerPath());
}

bool telemetryAllowed(const state::PrefsStore* prefs) {
  return !currentPrefs(prefs).TelemetryOff && telemetryNoticeShown();
}

bool telemetryEnabledSetting(const state::PrefsStore* prefs) {
  return !currentPrefs(prefs).TelemetryOff;
}

void showTelemetryNotice(const state::PrefsStore* prefs, const NoticeFn& notify,
                         const NoticeReachFn& reached) {
  if (currentPrefs(prefs).TelemetryOff || telemetryNoticeShown()) return;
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

void setTelemetryEnabled(state::PrefsStore* prefs, Telemetry* telemetry, bool on) {
  if (prefs != nullptr) {
    prefs->update([on](state::UserPrefs& p) { p.TelemetryOff = !on; });
  }
  if (!on && telemetry != nullptr) telemetry->clearCounts();
  smartlog::info(smartlog::kUi, "Anonim kullanım istatistiği ayarı değişti",
                 std::string("enabled=") + (on ? "true" : "false"));
}

}  // namespace dokel::telemetry
