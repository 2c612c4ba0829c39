#pragma once

#include "shell/shell_file.h"

namespace dokel::app {

// The right-click menu's synchronisation with the preference and, when a file from the file
// manager's verbs waits, its delivery to this helper's own server on port: each on a task of its
// own, so that the tray does not wait for them.
void startShellTasks(int port, shell::PendingShellFile pending);

}  // namespace dokel::app
