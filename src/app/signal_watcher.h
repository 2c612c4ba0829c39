#pragma once

#include <functional>

#include "app/shutdown.h"

namespace dokel::app {

// Starts the task that waits for the first SIGINT or SIGTERM, then calls shutdown and ends the
// process with exit code 0 (through exitProcess unless the caller hands in another ending).
// The signals keep their default action if the watcher cannot be set up.
void startSignalWatcher(ShutdownFn shutdown, std::function<void(int)> endProcess = {});

}  // namespace dokel::app
