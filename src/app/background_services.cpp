#include "app/background_services.h"

#include "app/shell_tasks.h"
#include "app/update_wiring.h"
#include "telemetry/process_telemetry.h"

namespace dokel::app {

void startBackgroundServices(const state::Config& config,
                             std::shared_ptr<cards::ReaderAggregator> aggregator,
                             shell::PendingShellFile pendingShellFile,
                             std::shared_ptr<Services> services) {
  // Each service is built with the configuration and started on a task of its own here:
  // the updater (published before its task starts), telemetry over the aggregator's loaded
  // vendor IDs, the Explorer-menu synchronisation, and a pending shell file's delivery.
  startUpdater(config, services);
  telemetry::startTelemetryTask(services->telemetry(),
                                [aggregator] { return aggregator->loadedVendorIDs(); });
  startShellTasks(config.Port, std::move(pendingShellFile), services->prefs(),
                  shell::processDesktop(services->notifications));
}

}  // namespace dokel::app
