#pragma once

// Days left until a certificate's end of validity, as the card events, the expiry warnings and
// the status report count them.

#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <optional>

namespace dokel::certexpiry {

using Clock = std::chrono::system_clock;
using NowFn = std::function<Clock::time_point()>;

// Whole days from now until notAfter, rounded towards minus infinity: 23 hours ahead is 0, an
// hour past is -1, exactly 48 hours ahead is 2.
int certDaysLeft(Clock::time_point notAfter, Clock::time_point now);

// The certificate's notAfter as a point in time; nullopt when it cannot be read.
std::optional<Clock::time_point> certificateNotAfter(const X509* cert);

}  // namespace dokel::certexpiry
