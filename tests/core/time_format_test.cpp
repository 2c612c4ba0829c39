#include "core/time_format.h"

#include <gtest/gtest.h>

namespace dokel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(TimeFormatTest, FractionsAreTrimmedInRfc3339AndFixedInTheLogForms) {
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
    EXPECT_EQ(formatRfc3339(t + c.extra, 0), c.rfc3339);
    EXPECT_EQ(formatUtcMillis(t + c.extra), c.millis);
  }
  EXPECT_EQ(formatUtcMillisForFileName(t + 123ms), "2025-03-05T14-07-09.123");
}

TEST(TimeFormatTest, TimesBeforeTheEpochKeepAPositiveFraction) {
  const auto t = system_clock::time_point{} - 500ms;
  EXPECT_EQ(formatRfc3339(t, 0), "1969-12-31T23:59:59.5Z");
  EXPECT_EQ(formatUtcMillis(t), "1969-12-31T23:59:59.500Z");
}

TEST(TimeFormatTest, OffsetMovesTheFieldsAndIsWrittenInWholeMinutes) {
  const auto t = sys_days{2025y / March / 5} + 23h + 30min;
  const struct {
    long offset;
    const char* want;
  } cases[] = {
      {3 * 3600, "2025-03-06T02:30:00+03:00"},
      {-(9 * 3600 + 30 * 60), "2025-03-05T14:00:00-09:30"},
      {3600 + 59, "2025-03-06T00:30:59+01:00"},  // seconds of an old local mean time
  };
  for (const auto& c : cases) EXPECT_EQ(formatRfc3339(t, c.offset), c.want) << c.offset;
}

TEST(TimeFormatTest, UtcTimePointCarriesFieldsOutOfRangeLikeTimegm) {
  const struct {
    int year, month, day, hour, minute, second;
    sys_seconds want;
  } cases[] = {
      {2025, 3, 5, 14, 7, 9, sys_days{2025y / March / 5} + 14h + 7min + 9s},
      {1969, 12, 31, 23, 59, 59, sys_seconds{} - 1s},
      {2025, 13, 1, 0, 0, 0, sys_days{2026y / January / 1}},
      {2025, 0, 1, 0, 0, 0, sys_days{2024y / December / 1}},
      {2025, -12, 1, 0, 0, 0, sys_days{2023y / December / 1}},
      {2024, 2, 30, 24, 0, 0, sys_days{2024y / March / 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utcTimePoint(c.year, c.month, c.day, c.hour, c.minute, c.second), c.want)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

}  // namespace
}  // namespace dokel
