#include "telemetry/state_time.h"

#include <gtest/gtest.h>

#include "platform/system_family.h"
#include "support/scoped_env.h"

namespace dokel::telemetry {
namespace {

using namespace std::chrono;

TimePoint at(sys_days day, nanoseconds sinceMidnightUtc) {
  return TimePoint(
      duration_cast<system_clock::duration>(day.time_since_epoch() + sinceMidnightUtc));
}

TEST(StateTimeTest, WritesTheLocalOffsetAndOnlyTheFractionNeeded) {
  if (platform::runningOnWindows()) {
    GTEST_SKIP() << "Windows' C runtime takes the time zone from the system, not from an IANA "
                    "name in TZ";
  }
  struct Case {
    const char* zone;
    StateTime time;
    const char* text;
  };
  const Case cases[] = {
      {"UTC", std::nullopt, "0001-01-01T00:00:00Z"},
      {"Europe/Istanbul", std::nullopt, "0001-01-01T00:00:00Z"},
      {"UTC", at(sys_days(2025y / 3 / 5), 14h + 7min + 9s), "2025-03-05T14:07:09Z"},
      {"UTC", at(sys_days(2025y / 3 / 5), 14h + 500ms), "2025-03-05T14:00:00.5Z"},
      {"UTC", at(sys_days(2025y / 3 / 5), 14h + 123456789ns), "2025-03-05T14:00:00.123456789Z"},
      {"Europe/Istanbul", at(sys_days(2025y / 3 / 5), 20h + 30min), "2025-03-05T23:30:00+03:00"},
      {"America/New_York", at(sys_days(2025y / 1 / 2), 3h + 250ms), "2025-01-01T22:00:00.25-05:00"},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv zone("TZ", c.zone);
    EXPECT_EQ(formatStateTime(c.time), c.text) << c.zone;
    auto back = parseStateTime(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().text();
    EXPECT_EQ(*back, c.time) << c.text;
  }
}

TEST(StateTimeTest, ReadsTheZeroTimeAndEarlierAsNeverAndRefusesWhatIsNoTime) {
  for (const char* zero :
       {"0001-01-01T00:00:00Z", "0001-01-01T03:00:00+03:00", "1500-06-01T00:00:00Z"}) {
    auto t = parseStateTime(zero);
    ASSERT_TRUE(t) << zero;
    EXPECT_FALSE(t->has_value()) << zero;
  }
  for (const char* bad :
       {"", "2025-03-05", "2025-03-05 14:07:09Z", "2025-03-05T14:07:09", "2025-02-30T00:00:00Z",
        "2025-03-05T24:00:00Z", "2025-03-05T14:07:09.Z", "2025-03-05T14:07:09+0300",
        "2025-03-05T14:07:09Zjunk", "9999-12-31T23:59:59Z"}) {
    EXPECT_FALSE(parseStateTime(bad)) << bad;
  }
}

}  // namespace
}  // namespace dokel::telemetry
