#pragma once

#include <memory>

#include "cards/reader_aggregator.h"
#include "shell/shell_file.h"
#include "state/config.h"

namespace dokel::app {

// Starts the background tasks (updater, telemetry, Explorer-menu synchronisation, delivery of a
// file handed over at start) in that order and returns at once.
void startBackgroundServices(const state::Config& config,
                             std::shared_ptr<cards::ReaderAggregator> aggregator,
                             shell::PendingShellFile pendingShellFile);

}  // namespace dokel::app
