#include "cmsverify/timestamp.h"

#include <cstdio>

namespace dokel::cmsverify {
namespace {

using namespace std::chrono;

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Parses the zone designator at pos, which must end the text.
std::optional<minutes> parseZone(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return std::nullopt;
  if (s[pos] == 'Z') {
    if (pos + 1 != s.size()) return std::nullopt;
    return minutes{0};
  }
  if (s[pos] != '+' && s[pos] != '-') return std::nullopt;
  int hh = 0, mm = 0;
  if (pos + 5 != s.size() || !digits(s, pos + 1, 2, hh) || !digits(s, pos + 3, 2, mm) || hh > 23 ||
      mm > 59) {
    return std::nullopt;
  }
  const minutes offset{hh * 60 + mm};
  return s[pos] == '-' ? -offset : offset;
}

std::optional<Timestamp> build(int year, int month, int day, int hour, int minute, int second,
                               minutes offset) {
  const year_month_day ymd{std::chrono::year{year},
                           std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const sys_seconds local = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second};
  return Timestamp{local - offset, offset};
}

}  // namespace

std::optional<Timestamp> parseUtcTime(std::string_view s) {
  int yy, mo, dd, hh, mi, ss = 0;
  if (!digits(s, 0, 2, yy) || !digits(s, 2, 2, mo) || !digits(s, 4, 2, dd) ||
      !digits(s, 6, 2, hh) || !digits(s, 8, 2, mi)) {
    return std::nullopt;
  }
  std::size_t pos = 10;
  if (digits(s, pos, 2, ss)) pos += 2;
  auto zone = parseZone(s, pos);
  if (!zone) return std::nullopt;
  return build(yy >= 50 ? 1900 + yy : 2000 + yy, mo, dd, hh, mi, ss, *zone);
}

std::optional<Timestamp> parseGeneralizedTime(std::string_view s) {
  int yyyy, mo, dd, hh, mi, ss;
  if (!digits(s, 0, 4, yyyy) || !digits(s, 4, 2, mo) || !digits(s, 6, 2, dd) ||
      !digits(s, 8, 2, hh) || !digits(s, 10, 2, mi) || !digits(s, 12, 2, ss)) {
    return std::nullopt;
  }
  std::size_t pos = 14;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  auto zone = parseZone(s, pos);
  if (!zone) return std::nullopt;
  return build(yyyy, mo, dd, hh, mi, ss, *zone);
}

std::optional<Timestamp> timestampOf(const ASN1_TIME* time) {
  if (time == nullptr) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                              static_cast<std::size_t>(ASN1_STRING_length(time)));
  switch (ASN1_STRING_type(time)) {
    case V_ASN1_UTCTIME:
      return parseUtcTime(text);
    case V_ASN1_GENERALIZEDTIME:
      return parseGeneralizedTime(text);
    default:
      return std::nullopt;
  }
}

std::string formatRfc3339Seconds(const Timestamp& t) {
  const sys_seconds local = t.utc + t.offset;
  const sys_days day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{local - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()));
  std::string out = buf;
  if (t.offset == minutes{0}) return out + "Z";
  const long total = t.offset.count();
  const long abs = total < 0 ? -total : total;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", total < 0 ? '-' : '+', abs / 60, abs % 60);
  return out + buf;
}

}  // namespace dokel::cmsverify
