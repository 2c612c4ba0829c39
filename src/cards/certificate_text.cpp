#include "cards/certificate_text.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "core/openssl_ptr.h"

namespace dokel::cards {
namespace {
void freeOpenSslText(char* p) {
  OPENSSL_free(p);
}
using OpenSslTextPtr = std::unique_ptr<char, OpenSslDeleter<freeOpenSslText>>;
}  // namespace

std::string serialNumberDecimal(const X509* cert) {
  if (cert == nullptr) return {};
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  BignumPtr bn(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!bn) return {};
  OpenSslTextPtr dec(BN_bn2dec(bn.get()));
  return dec ? std::string(dec.get()) : std::string();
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
