#pragma once

#include "shell/shell_desktop.h"
#include "shell/shell_file.h"

namespace dokel::app {

// Ends a failed start with exit code 1. Never returns. With a file from the file manager's menu
// pending, it first tells the user on desktop that the helper could not start.
[[noreturn]] void failStartup(const shell::PendingShellFile& pending,
                              const shell::ShellDesktop& desktop);

}  // namespace dokel::app
