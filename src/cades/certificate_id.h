#pragma once

// What the signature files need of a certificate, read from its DER so that the issuer Name
// comes out exactly as the certificate encodes it. The DER is the card's own copy
// (certificateDer of core/certificate_der.h), read with any definite lengths it may use.

#include <string>
#include <string_view>

#include "cades/der.h"
#include "core/certificate_der.h"
#include "core/error.h"

namespace dokel::cades {

struct CertificateIdentity {
  std::string_view issuer;  // the issuer Name element, as encoded in the certificate
  std::string_view serial;  // the serialNumber INTEGER's contents
};

// Shallow decoding of an X.509 Certificate; the views borrow certificateDer.
Result<CertificateIdentity> certificateIdentity(std::string_view certificateDer);
template <TemporaryString T>
Result<CertificateIdentity> certificateIdentity(T&&) = delete;

}  // namespace dokel::cades
