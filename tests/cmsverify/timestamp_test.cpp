#include "cmsverify/timestamp.h"

#include <gtest/gtest.h>

namespace dokel::cmsverify {
namespace {

TEST(TimestampTest, ParsesAndFormatsAsWritten) {
  struct Case {
    const char* text;
    bool generalized;
    const char* rfc3339;  // nullptr: does not decode
  };
  const Case cases[] = {
      {"240301123456Z", false, "2024-03-01T12:34:56Z"},
      {"490101000000Z", false, "2049-01-01T00:00:00Z"},
      {"500101000000Z", false, "1950-01-01T00:00:00Z"},
      {"2403011234Z", false, "2024-03-01T12:34:00Z"},
      {"240301153456+0300", false, "2024-03-01T15:34:56+03:00"},
      {"20500101000000Z", true, "2050-01-01T00:00:00Z"},
      {"20240301123456.789Z", true, "2024-03-01T12:34:56Z"},
      {"20240301083456-0400", true, "2024-03-01T08:34:56-04:00"},
      {"240230000000Z", false, nullptr},
      {"240301123456", false, nullptr},
      {"240301123456Zx", false, nullptr},
      {"2024030112Z", true, nullptr},
      {"20240301123456.Z", true, nullptr},
      {"240301246000Z", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = c.generalized ? parseGeneralizedTime(c.text) : parseUtcTime(c.text);
    if (c.rfc3339 == nullptr) {
      EXPECT_FALSE(t);
    } else {
      ASSERT_TRUE(t);
      EXPECT_EQ(formatRfc3339Seconds(*t), c.rfc3339);
    }
  }
  // The offset changes the text, not the instant.
  EXPECT_EQ(parseUtcTime("240301153456+0300")->utc, parseUtcTime("240301123456Z")->utc);
}

}  // namespace
}  // namespace dokel::cmsverify
