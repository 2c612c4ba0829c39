// Starting a program named without a directory: it is searched for the way a command line (or a
// shell) finds it, and a name found nowhere is an error at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/processes.h"

namespace dokel::platform {
namespace {

TEST(ProcessStartTest, ABareProgramNameIsSearchedForAndAnUnknownOneFails) {
#ifdef _WIN32
  const std::string program = "cmd";
  const std::vector<std::string> args = {"/c", "exit", "0"};
#else
  const std::string program = "sh";
  const std::vector<std::string> args = {"-c", "exit 0"};
#endif
  EXPECT_TRUE(startDetached(program, args));
  EXPECT_FALSE(startDetached("dokel-no-such-program", {}));
}

}  // namespace
}  // namespace dokel::platform
