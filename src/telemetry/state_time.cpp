#include "telemetry/state_time.h"

#include <cstdint>
#include <limits>

#include "platform/local_time.h"

namespace dokel::telemetry {
namespace {

using namespace std::chrono;

// Reads exactly count digits at pos; false when any is missing.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string formatStateTime(const StateTime& t) {
  return t ? platform::formatRfc3339Local(*t) : std::string(kZeroTimeText);
}

Result<StateTime> parseStateTime(std::string_view text) {
  auto invalid = [&] { return fail("invalid time \"" + std::string(text) + "\""); };
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, day) || !expect(text, pos, 'T') ||
      !digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute) ||
      !expect(text, pos, ':') || !digits(text, pos, 2, second)) {
    return invalid();
  }
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return invalid();

  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (count < 9) nanos = nanos * 10 + (text[pos] - '0');  // finer digits are dropped
      ++count;
      ++pos;
    }
    if (count == 0) return invalid();
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }

  std::int64_t offsetSeconds = 0;
  if (expect(text, pos, 'Z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int offHours = 0, offMinutes = 0;
    if (!digits(text, pos, 2, offHours) || !expect(text, pos, ':') ||
        !digits(text, pos, 2, offMinutes) || offHours > 23 || offMinutes > 59) {
      return invalid();
    }
    offsetSeconds = sign * (offHours * 3600 + offMinutes * 60);
  } else {
    return invalid();
  }
  if (pos != text.size()) return invalid();

  // Whole seconds since the epoch, in 64 bits: years 1 to 9999 fit easily.
  const std::int64_t epochSeconds =
      std::int64_t{sys_days(date).time_since_epoch().count()} * 86400 + hour * 3600 + minute * 60 +
      second - offsetSeconds;
  const std::int64_t zeroSeconds =
      std::int64_t{sys_days(std::chrono::year(1) / January / 1).time_since_epoch().count()} * 86400;
  if (epochSeconds < zeroSeconds || (epochSeconds == zeroSeconds && nanos == 0)) return StateTime{};

  using Rep = system_clock::duration::rep;
  constexpr std::int64_t kMaxSeconds =
      duration_cast<std::chrono::seconds>(system_clock::duration(std::numeric_limits<Rep>::max()))
          .count() -
      1;
  if (epochSeconds < -kMaxSeconds) return StateTime{};
  if (epochSeconds > kMaxSeconds) return fail("time out of range \"" + std::string(text) + "\"");
  return StateTime{TimePoint(duration_cast<system_clock::duration>(
      std::chrono::seconds(epochSeconds) + nanoseconds(nanos)))};
}

}  // namespace dokel::telemetry
