#include <gtest/gtest.h>

#include "platform/os_info.h"
#include "platform/system_family.h"
#include "telemetry/telemetry_payload.h"

namespace dokel::telemetry {
namespace {

TEST(ReportPayloadTest, TheSystemVersionKeepsOnlyHarmlessCharactersAndAtMostForty) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"10.0.19045", "10.0.19045"},
      {"6.1.0-28-amd64", "6.1.0-28-amd64"},
      {"5.15.0_1 #1 SMP (x)/é\n", "5.15.0_1 1 SMP x"},
      {std::string(50, 'a'), std::string(40, 'a')},
      {"!!" + std::string(40, '9') + "x", std::string(40, '9')},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeOSVersion(c.in), c.out) << c.in;
}

TEST(ReportPayloadTest, ThisSystemReportsItsNameVersionAndBuildTarget) {
  EXPECT_STREQ(platform::osName(), platform::runningOnWindows() ? "windows" : "linux");
  EXPECT_FALSE(currentOSVersion().empty());
  EXPECT_EQ(currentOSVersion(), sanitizeOSVersion(platform::osVersion()));
#if defined(__x86_64__)
  EXPECT_STREQ(platform::archName(), "amd64");
#elif defined(__aarch64__)
  EXPECT_STREQ(platform::archName(), "arm64");
#endif
}

}  // namespace
}  // namespace dokel::telemetry
