// nuvaridokel-helper: the entry point chooses the run mode from the command line.
//   --apply-update <job file>    apply a downloaded update (exit code of that run)
//   --shell <intent> <file>      hand a file from the Explorer menu to a running helper
//   anything else                the service
#include <string>
#include <vector>

#include "app/service_mode.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The apply-update mode and the shell hand-off are chosen here, before the service starts.
    return dokel::app::runServiceMode(args);
  } catch (...) {
    // The run modes guard themselves once their log is open; this covers what comes before.
    return 1;
  }
}
