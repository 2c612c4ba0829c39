#pragma once

// The ESS signing-certificate-v2 attribute value (RFC 5035) that binds a signature to the
// signer's certificate.

#include <string>
#include <vector>

#include "cades/certificate_id.h"
#include "core/error.h"

namespace dokel::cades {

// IssuerSerial: GeneralNames (each element a complete GeneralName encoding) and the serial.
struct issuerSerialASN1 {
  std::vector<std::string> Issuer;
  std::string SerialNumber;  // INTEGER contents, big-endian two's complement
};

// ESSCertIDv2 without hashAlgorithm: the default, SHA-256, applies to CertHash.
struct essCertIDv2 {
  std::string CertHash;
  issuerSerialASN1 IssuerSerial;
};

// SigningCertificateV2 without policies.
struct signingCertificateV2 {
  std::vector<essCertIDv2> Certs;
};

std::string encodeSigningCertificateV2(const signingCertificateV2& value);

// The value for one certificate: its SHA-256 and its issuer as a directoryName ([4] around
// the issuer Name) with its serial.
Result<signingCertificateV2> signingCertificateFor(std::string_view certificateDer,
                                                   const CertificateIdentity& identity);

}  // namespace dokel::cades
