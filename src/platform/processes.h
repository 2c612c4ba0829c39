#pragma once

// Starting other programs: detached (started and left to run on their own) or run to the end
// with their output collected. The program is named by path or, without a directory part, found
// on the search path. No shell is involved.

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace dokel::platform {

// Starts program with args and returns once it runs; never waits for its end and leaves no
// zombie behind. It gets a session of its own (no console window on Windows), its standard input
// from the null device, default signal handling, and this process's environment.
Status startDetached(const std::string& program, const std::vector<std::string>& args);

struct CommandOutcome {
  std::string output;  // standard output and standard error together, as they came
  Status status;       // a failure to start, "exit status N" or "signal N"
  // The program's exit code when it ran to its end (0 with a successful status); absent when it
  // could not start or was ended by a signal.
  std::optional<long> exitCode;
};

// Runs argv[0] with the rest as its arguments, hidden, and waits for it.
CommandOutcome runCommand(const std::vector<std::string>& argv);

}  // namespace dokel::platform
