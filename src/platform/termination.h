#pragma once

// Requests from outside to end the process: interrupt and terminate. Linux: SIGINT and SIGTERM.
// Windows: the console's Ctrl+C, Ctrl+Break and close events (of the parent's console, which the
// program joins), log-off and shutdown (WM_ENDSESSION to a hidden window), WM_CLOSE to that window,
// and the C runtime's SIGINT and SIGTERM.

#include "core/error.h"

namespace dokel::platform {

// Starts catching the requests. On an error they keep their default action (the process ends).
// Call once.
Status catchTerminationRequests();

// Blocks until the first request after catchTerminationRequests succeeded.
void waitForTerminationRequest();

// Sends the process's standard error to the null device, so that libraries writing there (card
// modules, GTK) do not fill a console or a closed pipe.
void discardStandardError();

}  // namespace dokel::platform
