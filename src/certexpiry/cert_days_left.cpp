#include "certexpiry/cert_days_left.h"

#include <openssl/asn1.h>

#include <cmath>
#include <ctime>

namespace dokel::certexpiry {

int certDaysLeft(Clock::time_point notAfter, Clock::time_point now) {
  const std::chrono::duration<double, std::ratio<3600>> hours = notAfter - now;
  return static_cast<int>(std::floor(hours.count() / 24.0));
}

std::optional<Clock::time_point> certificateNotAfter(const X509* cert) {
  if (cert == nullptr) return std::nullopt;
  std::tm tm{};
  const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
  if (notAfter == nullptr || ASN1_TIME_to_tm(notAfter, &tm) != 1) return std::nullopt;
  // ASN1_TIME_to_tm has already applied any UTC offset of the encoding: tm is UTC.
  const std::chrono::year_month_day day{std::chrono::year{tm.tm_year + 1900},
                                        std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                        std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
  if (!day.ok()) return std::nullopt;
  return std::chrono::sys_days{day} + std::chrono::hours{tm.tm_hour} +
         std::chrono::minutes{tm.tm_min} + std::chrono::seconds{tm.tm_sec};
}

}  // namespace dokel::certexpiry
