#pragma once

// The user's say over the usage summary: nothing is counted or sent before the one-time notice
// has been shown, nor while the user has switched it off in the tray.

#include <functional>
#include <string>

#include "core/error.h"

namespace dokel::telemetry {

// The state directory's ".telemetry_notice", made once the notice has been shown.
std::string telemetryNoticeMarkerPath();
bool telemetryNoticeShown();

// The preference "telemetryOff" is false (defaults when no store is published) and the notice
// has been shown.
bool telemetryAllowed();

// The tray switch's check state: true unless the user switched the summary off. (Whether
// anything is sent also needs the notice: telemetryAllowed.)
bool telemetryEnabledSetting();

// Shows a notification; the desktop's ui::notify.
using NoticeFn = std::function<Status(const std::string& title, const std::string& message)>;

// Whether a notification the desktop accepted can have reached the user; the desktop's
// ui::notificationsReachUser.
using NoticeReachFn = std::function<Status()>;

// Once per start, after the start-up greeting: unless switched off or already shown, shows the
// notice and, when that worked and reached (when given) confirms that the user can have seen it,
// makes the marker. Nothing is sent without the marker, so a notice that may have been dropped
// unseen never counts: the failure is logged and the notice is tried again at the next start.
void showTelemetryNotice(const NoticeFn& notify, const NoticeReachFn& reached = {});
// The same with the desktop's notifications (ui::notify, ui::notificationsReachUser).
void showTelemetryNotice();

// The tray switch: saves the preference; switching off clears the counts at once.
void setTelemetryEnabled(bool on);

}  // namespace dokel::telemetry
