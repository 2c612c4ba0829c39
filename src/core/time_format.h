#pragma once

#include <chrono>
#include <string>

namespace dokel {

// Time texts of the program, and the UTC calendar. (The local zone's offset comes from the
// platform: platform::formatRfc3339Local.)

// RFC 3339 in the zone utcOffsetSeconds east of UTC, with a numeric offset, or Z when it is
// zero, and a fraction of up to nine digits with trailing zeros dropped:
// "2025-03-05T23:30:00.5+03:00". The offset is written in whole minutes.
std::string formatRfc3339(std::chrono::system_clock::time_point tp, long utcOffsetSeconds);

// The instant of a UTC date and time; fields out of their range carry over as timegm's do.
std::chrono::system_clock::time_point utcTimePoint(int year, int month, int day, int hour,
                                                   int minute, int second);

// UTC with milliseconds, as in the log file: "2025-03-05T14:07:09.123Z".
std::string formatUtcMillis(std::chrono::system_clock::time_point tp);

// UTC with milliseconds and hyphens between the time fields, safe in a file name:
// "2025-03-05T14-07-09.123".
std::string formatUtcMillisForFileName(std::chrono::system_clock::time_point tp);

}  // namespace dokel
