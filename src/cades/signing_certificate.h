#pragma once

// The ESS signing-certificate-v2 attribute value (RFC 5035) that binds a signature to the
// signer's certificate.

#include <string>
#include <vector>

#include "cades/certificate_id.h"
#include "core/error.h"

namespace dokel::cades {

// IssuerSerial: GeneralNames (each element a complete GeneralName encoding) and the serial.
struct IssuerSerialASN1 {
  std::vector<std::string> Issuer;
  std::string SerialNumber;  // INTEGER contents, big-endian two's complement
};

// ESSCertIDv2 without hashAlgorithm: the default, SHA-256, applies to CertHash.
struct EssCertIDv2 {
  std::string CertHash;
  IssuerSerialASN1 IssuerSerial;
};

// SigningCertificateV2 without policies.
struct SigningCertificateAttribute {
  std::vector<EssCertIDv2> Certs;
};

std::string encodeSigningCertificateV2(const SigningCertificateAttribute& value);

// The value for one certificate: its SHA-256 and its issuer as a directoryName ([4] around
// the issuer Name) with its serial.
Result<SigningCertificateAttribute> signingCertificateFor(std::string_view certificateDer,
                                                          const CertificateIdentity& identity);

}  // namespace dokel::cades
