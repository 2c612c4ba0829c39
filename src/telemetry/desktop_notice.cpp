#include "telemetry/consent.h"
#include "ui/desktop.h"

namespace dokel::telemetry {

void showTelemetryNotice() {
  showTelemetryNotice(ui::Notify, ui::NotificationsReachUser);
}

}  // namespace dokel::telemetry
