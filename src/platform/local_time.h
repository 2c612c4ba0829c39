#pragma once

// Local time: the process's time zone (TZ, then the system's), read afresh at every call so that
// a changed TZ is picked up.

#include <chrono>
#include <ctime>
#include <string>

namespace dokel::platform {

// Seconds east of UTC of the local zone at t; 0 where the system has no local time for t
// (Windows' runtime before 1970: UTC it is).
long utcOffsetAt(std::time_t t);

// RFC 3339 in the local zone with a numeric offset, or Z when the offset is zero, and a fraction
// of up to nine digits with trailing zeros dropped: "2025-03-05T23:30:00.5+03:00".
std::string formatRfc3339Local(std::chrono::system_clock::time_point tp);

}  // namespace dokel::platform
