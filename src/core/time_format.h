#pragma once

#include <chrono>
#include <string>

namespace dokel {

// Time texts of the program. The local time zone is the process's (TZ, then the system's).

// RFC 3339 in the local zone with a numeric offset, or Z when the offset is zero, and a fraction
// of up to nine digits with trailing zeros dropped: "2025-03-05T23:30:00.5+03:00".
std::string formatRfc3339Local(std::chrono::system_clock::time_point tp);

// UTC with milliseconds, as in the log file: "2025-03-05T14:07:09.123Z".
std::string formatUtcMillis(std::chrono::system_clock::time_point tp);

// UTC with milliseconds and hyphens between the time fields, safe in a file name:
// "2025-03-05T14-07-09.123".
std::string formatUtcMillisForFileName(std::chrono::system_clock::time_point tp);

}  // namespace dokel
