#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <string>

namespace dokel::cards {

// The certificate's serial number in decimal, with a leading "-" when negative.
std::string serialNumberDecimal(const X509* cert);

// A certificate time in UTC to the second with a final Z: "2024-01-01T00:00:00Z".
// Empty when the time cannot be read.
std::string certificateTimeText(const ASN1_TIME* time);

}  // namespace dokel::cards
