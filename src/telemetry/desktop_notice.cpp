#include "telemetry/consent.h"
#include "ui/desktop.h"

namespace dokel::telemetry {

void showTelemetryNotice() {
  showTelemetryNotice(ui::notify, ui::notificationsReachUser);
}

}  // namespace dokel::telemetry
