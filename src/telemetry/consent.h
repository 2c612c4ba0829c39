#pragma once

// The user's say over the usage summary: nothing is counted or sent before the one-time notice
// has been shown, nor while the user has switched it off in the tray.

#include <functional>
#include <string>

#include "core/error.h"
#include "state/prefs.h"
#include "telemetry/telemetry.h"

namespace dokel::telemetry {

// The state directory's ".telemetry_notice", made once the notice has been shown.
std::string telemetryNoticeMarkerPath();
bool telemetryNoticeShown();

// The preference "telemetryOff" of prefs is false (the defaults when prefs is null) and the notice
// has been shown.
bool telemetryAllowed(const state::PrefsStore* prefs);

// The tray switch's check state: true unless the user switched the summary off. (Whether
// anything is sent also needs the notice: telemetryAllowed.)
bool telemetryEnabledSetting(const state::PrefsStore* prefs);

// Shows a notification; the helper's ui::Notifications::notify.
using NoticeFn = std::function<Status(const std::string& title, const std::string& message)>;

// Whether a notification the desktop accepted can have reached the user; the desktop's
// ui::notificationsReachUser.
using NoticeReachFn = std::function<Status()>;

// Once per start, after the start-up greeting: unless switched off or already shown, shows the
// notice and, when that worked and reached (when given) confirms that the user can have seen it,
// makes the marker. Nothing is sent without the marker, so a notice that may have been dropped
// unseen never counts: the failure is logged and the notice is tried again at the next start.
void showTelemetryNotice(const state::PrefsStore* prefs, const NoticeFn& notify,
                         const NoticeReachFn& reached = {});

// The tray switch: saves the preference in prefs; switching off clears telemetry's counts at once.
// Either may be null (nothing to save or clear).
void setTelemetryEnabled(state::PrefsStore* prefs, Telemetry* telemetry, bool on);

}  // namespace dokel::telemetry
