#pragma once

#include <string>

#include "core/error.h"

namespace dokel::platform {

// Starts the system's URL opener on url and returns as soon as the child process exists; it is
// never waited for and leaves no zombie behind. The error reports only a failure to start it.
// Linux: "xdg-open" with the URL as its one argument, found on PATH, no shell.
// Windows: cmd /c start "" url (windowsStartArguments), hidden, without a console window.
Status openUrl(const std::string& url);

}  // namespace dokel::platform
