#pragma once

// Times in the telemetry state file. A time that was never set is the zero time of the report
// server's world, year 1, written 0001-01-01T00:00:00Z; it lies far outside what the system
// clock's time points can hold, so it is kept as an absent value.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel::telemetry {

using TimePoint = std::chrono::system_clock::time_point;
// Absent: the zero time.
using StateTime = std::optional<TimePoint>;

inline constexpr const char* kZeroTimeText = "0001-01-01T00:00:00Z";

// RFC 3339 in the local zone (Z when the offset is zero) with as many fractional digits as
// needed; the zero time as kZeroTimeText.
std::string formatStateTime(const StateTime& t);

// The inverse: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)". A time at or before the zero
// time, or too early for the clock, reads as the zero time; one too late for the clock is an
// error.
Result<StateTime> parseStateTime(std::string_view text);

}  // namespace dokel::telemetry
