#include "app/fail_startup.h"

#include "app/process_exit.h"
#include "shell/hand_off.h"

namespace dokel::app {

void failStartup(const shell::PendingShellFile& pending, const shell::ShellDesktop& desktop) {
  shell::tellStartupFailed(pending, desktop);
  exitProcess(1);
}

}  // namespace dokel::app
