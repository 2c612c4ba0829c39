#pragma once

#include <memory>

#include "app/shutdown.h"
#include "cards/reader_aggregator.h"
#include "state/config.h"

namespace dokel::app {

// Starts the signal watcher and the start-up helpers, then keeps the entry point's flow of
// control until quit is requested (the tray's Quit item).
void runUI(const Config& config, std::shared_ptr<cards::readerAggregator> aggregator,
           shutdownFn shutdown);

// Makes runUI return.
void requestQuit();

}  // namespace dokel::app
