#include "platform/local_time.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace dokel::platform {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(LocalTimeTest, OffsetFollowsTheZoneIncludingSummerTime) {
  // Central European rules: +01:00 in winter, +02:00 in summer.
  testing::ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(formatRfc3339Local(sys_days{2025y / January / 15} + 12h), "2025-01-15T13:00:00+01:00");
  EXPECT_EQ(formatRfc3339Local(sys_days{2025y / July / 15} + 12h), "2025-07-15T14:00:00+02:00");
  EXPECT_EQ(utcOffsetAt(system_clock::to_time_t(sys_days{2025y / July / 15})), 7200);
}

TEST(LocalTimeTest, UtcZoneIsWrittenZWithTheFractionTrimmed) {
  testing::ScopedEnv tz("TZ", "UTC0");
  const auto t = sys_days{2025y / March / 5} + 14h + 7min + 9s;
  EXPECT_EQ(formatRfc3339Local(t + 120ms), "2025-03-05T14:07:09.12Z");
  EXPECT_EQ(formatRfc3339Local(system_clock::time_point{} - 500ms), "1969-12-31T23:59:59.5Z");
}

}  // namespace
}  // namespace dokel::platform
