#pragma once

#include <functional>

#include "platform/termination.h"

namespace dokel::app {

// Starts the task that waits for the first request to end the process (SIGINT, SIGTERM; on
// Windows also the console's, the session's end and WM_CLOSE), then calls shutdown with it and
// ends the process with exit code 0 (through exitProcess unless the caller hands in another
// ending). The requests keep their default action if the watcher cannot be set up.
void startSignalWatcher(std::function<void(platform::TerminationRequest)> shutdown,
                        std::function<void(int)> endProcess = {});

}  // namespace dokel::app
