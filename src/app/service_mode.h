#pragma once

#include <memory>

#include "app/services.h"
#include "shell/shell_file.h"

namespace dokel::app {

// The service mode from the log's opening on: start-up, serving, the tray, shutdown. Returns the
// exit code of a normal end (0); failed starts and the signal path end the process themselves.
// A pending file from the file manager's menu is delivered once the server runs. services is the
// entry point's one object; the service mode fills it as start-up goes on.
int runServiceMode(shell::PendingShellFile pendingShellFile, std::shared_ptr<Services> services);

}  // namespace dokel::app
