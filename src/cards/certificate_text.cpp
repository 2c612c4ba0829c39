#include "cards/certificate_text.h"

#include <cstdio>
#include <ctime>

#include "core/openssl_util.h"

namespace dokel::cards {

std::string serialNumberDecimal(const X509* cert) {
  return cert == nullptr ? std::string() : serialDecimal(X509_get0_serialNumber(cert));
}

std::string certificateTimeText(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace dokel::cards
