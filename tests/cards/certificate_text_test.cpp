#include "cards/certificate_text.h"

#include <gtest/gtest.h>

#include "core/openssl_ptr.h"

namespace dokel::cards {
namespace {

X509Ptr certWithSerial(const char* decimal) {
  X509Ptr cert(X509_new());
  BIGNUM* bn = nullptr;
  EXPECT_GT(BN_dec2bn(&bn, decimal), 0);
  BignumPtr owned(bn);
  ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(owned.get(), nullptr);
  X509_set_serialNumber(cert.get(), serial);
  ASN1_INTEGER_free(serial);
  return cert;
}

TEST(CertificateText, SerialNumberInDecimal) {
  for (const char* serial : {"0", "1", "340282366920938463463374607431768211457", "-5"}) {
    EXPECT_EQ(serialNumberDecimal(certWithSerial(serial).get()), serial);
  }
}

TEST(CertificateText, TimesInUtcToTheSecond) {
  struct Case {
    time_t t;
    const char* expected;
  };
  for (const Case c :
       {Case{1704067200, "2024-01-01T00:00:00Z"}, Case{951782399, "2000-02-28T23:59:59Z"},
        // Beyond 2049 certificates carry GeneralizedTime.
        Case{2556143999, "2050-12-31T23:59:59Z"}}) {
    std::unique_ptr<ASN1_TIME, OpenSslDeleter<ASN1_TIME_free>> time(ASN1_TIME_set(nullptr, c.t));
    EXPECT_EQ(certificateTimeText(time.get()), c.expected);
  }
}

}  // namespace
}  // namespace dokel::cards
