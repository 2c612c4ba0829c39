#pragma once

#include <memory>

#include "app/services.h"
#include "cards/reader_aggregator.h"
#include "shell/shell_file.h"
#include "state/config.h"

namespace dokel::app {

// Starts the background tasks (updater, telemetry, Explorer-menu synchronisation, delivery of a
// file handed over at start) in that order and returns at once. The updater is published in
// services; telemetry and the preferences are taken from there.
void startBackgroundServices(const state::Config& config,
                             std::shared_ptr<cards::ReaderAggregator> aggregator,
                             shell::PendingShellFile pendingShellFile,
                             std::shared_ptr<Services> services);

}  // namespace dokel::app
