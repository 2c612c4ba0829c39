#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "smartlog/smartlog.h"
#include "support/scoped_env.h"

namespace dokel::smartlog {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

Entry makeEntry(Clock::time_point t, std::string level, std::string technical = {}) {
  Entry e;
  e.Time = t;
  e.Level = std::move(level);
  e.Category = kPkcs11;
  e.UserMessage = "sürücüsü yüklenemedi";
  e.Technical = std::move(technical);
  return e;
}

struct ZoneCase {
  const char* tz;
  Clock::time_point time;
  const char* fileLine;
  const char* jsonTime;
};

// The file shows UTC with milliseconds; the JSON shows the local zone with its offset.
TEST(EntryTest, FileLineIsUtcAndJsonTimeIsLocal) {
  const auto base = sys_days{2025y / March / 5} + 20h + 30min;
  const ZoneCase cases[] = {
      // 23:30 local in a zone three hours ahead of UTC.
      {"UTC-3", base, "2025-03-05T20:30:00.000Z WARN  [pkcs11] sürücüsü yüklenemedi",
       "2025-03-05T23:30:00+03:00"},
      {"UTC0", base + 123456789ns, "2025-03-05T20:30:00.123Z WARN  [pkcs11] sürücüsü yüklenemedi",
       "2025-03-05T20:30:00.123456789Z"},
      {"EST5", base + 500ms, "2025-03-05T20:30:00.500Z WARN  [pkcs11] sürücüsü yüklenemedi",
       "2025-03-05T15:30:00.5-05:00"},
      // Half-hour offsets and a date change across midnight.
      {"IST-5:30", base + 1h, "2025-03-05T21:30:00.000Z WARN  [pkcs11] sürücüsü yüklenemedi",
       "2025-03-06T03:00:00+05:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    testing::ScopedEnv tz("TZ", c.tz);
    Entry e = makeEntry(c.time, kWarning);
    EXPECT_EQ(e.formatForFile(), c.fileLine);
    EXPECT_EQ(toJson(e)["time"], c.jsonTime);
  }
}

TEST(EntryTest, LevelColumnIsFiveWideAndUnknownLevelsShowAsInfo) {
  testing::ScopedEnv tz("TZ", "UTC0");
  const auto t = sys_days{2025y / March / 5} + 14h + 7min + 9s + 123ms;
  const std::pair<const char*, const char*> cases[] = {
      {"info", "INFO "},  {"warning", "WARN "}, {"error", "ERROR"},
      {"debug", "DEBUG"}, {"trace", "INFO "},   {"", "INFO "},
  };
  for (const auto& [level, column] : cases) {
    SCOPED_TRACE(level);
    Entry e = makeEntry(t, level);
    EXPECT_EQ(e.formatForFile(),
              std::string("2025-03-05T14:07:09.123Z ") + column + " [pkcs11] sürücüsü yüklenemedi");
    EXPECT_EQ(toJson(e)["level"], level);  // the JSON keeps the value as given
  }
}

TEST(EntryTest, TechnicalPartOnlyWhenPresentAndNothingEscaped) {
  testing::ScopedEnv tz("TZ", "UTC0");
  const auto t = sys_days{2025y / March / 5} + 14h;

  Entry plain = makeEntry(t, kInfo);
  EXPECT_EQ(plain.formatForFile().find("technical"), std::string::npos);
  EXPECT_EQ(nlohmann::ordered_json(toJson(plain)).dump(),
            R"({"time":"2025-03-05T14:00:00Z","level":"info","category":"pkcs11",)"
            R"("userMessage":"sürücüsü yüklenemedi"})");

  Entry detailed = makeEntry(t, kInfo, "path=/x <y>\nerr=boom");
  EXPECT_EQ(detailed.formatForFile(),
            "2025-03-05T14:00:00.000Z INFO  [pkcs11] sürücüsü yüklenemedi "
            "(technical: path=/x <y>\nerr=boom)");
  EXPECT_EQ(toJson(detailed)["technical"], "path=/x <y>\nerr=boom");
}

}  // namespace
}  // namespace dokel::smartlog
