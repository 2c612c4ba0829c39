// nuvaridokel-helper: the entry point chooses the run mode from the command line.
//   --apply-update <job file>    apply a downloaded update (exit code of that run)
//   --shell <intent> <file>      hand a file from the Explorer menu to a running helper
//   anything else                the service
#include <string>
#include <vector>

#include "app/service_mode.h"
#include "app/services.h"
#include "app/update_wiring.h"
#include "platform/command_line.h"
#include "platform/descriptor_limit.h"
#include "shell/hand_off.h"

int main(int argc, char** argv) {
  try {
    // Connections, card modules and the desktop's main loop all need descriptors: take what the
    // system allows rather than the low default.
    dokel::platform::raiseDescriptorLimit();
    std::vector<std::string> args = dokel::platform::commandLineArguments(argc, argv);
    // The apply-update mode ("--apply-update" and a job path) is chosen first, before any
    // configuration or log is opened.
    if (dokel::app::isApplyUpdateRequest(args)) return dokel::app::runApplyUpdateMode(args);

    // The process's long-lived services; the run modes below take them from here.
    auto services = std::make_shared<dokel::app::Services>();

    // A file from the file manager's verbs: handed to a running helper (then this process is
    // done, having logged nothing), or kept for this process's own helper to deliver.
    auto shellRequest =
        dokel::shell::takeShellRequest(args, dokel::shell::processDesktop(services->notifications));
    if (shellRequest.handled) return 0;
    return dokel::app::runServiceMode(std::move(shellRequest.pending), std::move(services));
  } catch (...) {
    // The run modes guard themselves once their log is open; this covers what comes before.
    return 1;
  }
}
