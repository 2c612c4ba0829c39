#pragma once

// Runs a program (the openssl command line, our independent verifier) with an argument
// vector, no shell in between.

#include <string>
#include <vector>

namespace dokel::testing {

struct CommandResult {
  int exitCode = -1;   // -1: did not start or did not exit normally
  std::string output;  // standard output and standard error, interleaved
};

CommandResult runCommand(const std::vector<std::string>& argv);

}  // namespace dokel::testing
