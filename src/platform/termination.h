#pragma once

// Requests from outside to end the process: interrupt and terminate. Linux: SIGINT and SIGTERM.
// Windows: the console's Ctrl+C, Ctrl+Break and close events (of the parent's console, which the
// program joins), log-off and shutdown (WM_ENDSESSION to a hidden window), WM_CLOSE to that window,
// and the C runtime's SIGINT and SIGTERM.

#include "core/error.h"

namespace dokel::platform {

// What the request asks for. At the end of the session the process must end without delay (the
// system is waiting for it, and the desktop goes with the session); any other request leaves it
// the moment it needs to leave the desktop tidy.
enum class TerminationRequest {
  Stop,        // interrupt, terminate, a console closing, WM_CLOSE
  SessionEnd,  // log-off, restart or shut-down
};

// Starts catching the requests. On an error they keep their default action (the process ends).
// Call once.
Status catchTerminationRequests();

// Blocks until the first request after catchTerminationRequests succeeded, and says which it was.
TerminationRequest waitForTerminationRequest();

// Sends the process's standard error to the null device, so that libraries writing there (card
// modules, GTK) do not fill a console or a closed pipe.
void discardStandardError();

}  // namespace dokel::platform
