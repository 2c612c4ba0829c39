#pragma once

#include <memory>

#include "shell/shell_desktop.h"
#include "shell/shell_file.h"
#include "state/prefs.h"

namespace dokel::app {

// The right-click menu's synchronisation with the preference and, when a file from the file
// manager's verbs waits, its delivery to this helper's own server on port: each on a task of its
// own, so that the tray does not wait for them. Without prefs the menu follows the defaults.
void startShellTasks(int port, shell::PendingShellFile pending,
                     std::shared_ptr<const state::PrefsStore> prefs, shell::ShellDesktop desktop);

}  // namespace dokel::app
