#include "core/time_format.h"

#include <gtest/gtest.h>

#include "core/scoped_temp_dir.h"

namespace dokel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(TimeFormatTest, FractionsAreTrimmedInRfc3339AndFixedInTheLogForms) {
  testing::ScopedEnv tz("TZ", "UTC0");
  const auto t = sys_days{2025y / March / 5} + 14h + 7min + 9s;
  const struct {
    nanoseconds extra;
    const char* rfc3339;
    const char* millis;
  } cases[] = {
      {0ns, "2025-03-05T14:07:09Z", "2025-03-05T14:07:09.000Z"},
      {1ns, "2025-03-05T14:07:09.000000001Z", "2025-03-05T14:07:09.000Z"},
      {120ms, "2025-03-05T14:07:09.12Z", "2025-03-05T14:07:09.120Z"},
      {999999999ns, "2025-03-05T14:07:09.999999999Z", "2025-03-05T14:07:09.999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatRfc3339Local(t + c.extra), c.rfc3339);
    EXPECT_EQ(formatUtcMillis(t + c.extra), c.millis);
  }
  EXPECT_EQ(formatUtcMillisForFileName(t + 123ms), "2025-03-05T14-07-09.123");
}

TEST(TimeFormatTest, TimesBeforeTheEpochKeepAPositiveFraction) {
  testing::ScopedEnv tz("TZ", "UTC0");
  const auto t = system_clock::time_point{} - 500ms;
  EXPECT_EQ(formatRfc3339Local(t), "1969-12-31T23:59:59.5Z");
  EXPECT_EQ(formatUtcMillis(t), "1969-12-31T23:59:59.500Z");
}

TEST(TimeFormatTest, OffsetFollowsTheZoneIncludingSummerTime) {
  // Central European rules: +01:00 in winter, +02:00 in summer.
  testing::ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(formatRfc3339Local(sys_days{2025y / January / 15} + 12h), "2025-01-15T13:00:00+01:00");
  EXPECT_EQ(formatRfc3339Local(sys_days{2025y / July / 15} + 12h), "2025-07-15T14:00:00+02:00");
}

}  // namespace
}  // namespace dokel
