#pragma once

// The user-facing texts of a certificate expiry warning.

#include <string>

#include "certexpiry/cert_days_left.h"

namespace dokel::certexpiry {

struct CertWarningMessage {
  std::string title;
  std::string message;
};

// The title and message for a certificate with daysLeft days left whose validity ends at
// notAfter (shown as its local date, "01.03.2027").
CertWarningMessage certWarningText(int daysLeft, Clock::time_point notAfter);

// The local calendar date of t: "2025-11-03" (localDay) and "03.11.2025" (localDateDotted).
std::string localDay(Clock::time_point t);
std::string localDateDotted(Clock::time_point t);

// The renewal guide on the editor's web site, the link of every warning.
std::string renewalGuideUrl();

}  // namespace dokel::certexpiry
