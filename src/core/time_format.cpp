#include "core/time_format.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace dokel {
namespace {

using std::chrono::system_clock;

// Whole seconds since the epoch and the nanoseconds past them, rounding towards the past so that
// times before 1970 keep a non-negative fraction.
struct SplitTime {
  std::time_t seconds;
  long nanos;
};

SplitTime split(system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch());
  auto secs = std::chrono::floor<std::chrono::seconds>(ns);
  return {static_cast<std::time_t>(secs.count()), static_cast<long>((ns - secs).count())};
}

// From chrono rather than the C runtime, as Windows' runtime refuses times before 1970.
std::tm utcFields(std::time_t t) {
  std::tm tm{};
  using namespace std::chrono;
  const sys_seconds at{seconds{t}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{at - day};
  tm.tm_year = static_cast<int>(date.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  tm.tm_hour = static_cast<int>(time.hours().count());
  tm.tm_min = static_cast<int>(time.minutes().count());
  tm.tm_sec = static_cast<int>(time.seconds().count());
  return tm;
}

std::string formatUtc(system_clock::time_point tp, const char* pattern) {
  SplitTime s = split(tp);
  std::tm tm = utcFields(s.seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, static_cast<int>(s.nanos / 1000000));
  return buf;
}

}  // namespace

std::string formatRfc3339(system_clock::time_point tp, long utcOffsetSeconds) {
  SplitTime s = split(tp);
  // The wall-clock fields of a zone are those of UTC moved by its offset.
  const std::tm tm = utcFields(s.seconds + utcOffsetSeconds);
  long offset = utcOffsetSeconds;

  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));

  if (s.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09ld", s.nanos);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }

  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    offset /= 60;  // whole minutes, as RFC 3339 offsets have no seconds
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, offset / 60, offset % 60);
    out += buf;
  }
  return out;
}

system_clock::time_point utcTimePoint(int year, int month, int day, int hour, int minute,
                                      int second) {
  using namespace std::chrono;
  // Months past December (or before January) carry into the year, as timegm does.
  const int monthIndex = month - 1;
  const int yearCarry = monthIndex >= 0 ? monthIndex / 12 : -((11 - monthIndex) / 12);
  const auto firstOfMonth =
      sys_days{std::chrono::year{year + yearCarry} /
               std::chrono::month{static_cast<unsigned>(monthIndex - yearCarry * 12 + 1)} / 1};
  return firstOfMonth + days{day - 1} + hours{hour} + minutes{minute} + seconds{second};
}

std::string formatUtcMillis(system_clock::time_point tp) {
  return formatUtc(tp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ");
}

std::string formatUtcMillisForFileName(system_clock::time_point tp) {
  return formatUtc(tp, "%04d-%02d-%02dT%02d-%02d-%02d.%03d");
}

}  // namespace dokel
