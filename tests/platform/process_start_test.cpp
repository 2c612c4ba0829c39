// Starting a program named without a directory: it is searched for the way a command line (or a
// shell) finds it, and a name found nowhere is an error at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/system_family.h"

namespace dokel::platform {
namespace {

TEST(ProcessStartTest, ABareProgramNameIsSearchedForAndAnUnknownOneFails) {
  const bool windows = runningOnWindows();
  const std::string program = windows ? "cmd" : "sh";
  const std::vector<std::string> args = windows ? std::vector<std::string>{"/c", "exit", "0"}
                                                : std::vector<std::string>{"-c", "exit 0"};
  EXPECT_TRUE(startDetached(program, args));
  EXPECT_FALSE(startDetached("dokel-no-such-program", {}));
}

}  // namespace
}  // namespace dokel::platform
