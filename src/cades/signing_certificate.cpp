#include "cades/signing_certificate.h"

#include "cades/der.h"
#include "cades/digest.h"

namespace dokel::cades {
namespace {

std::string encodeIssuerSerial(const IssuerSerialASN1& value) {
  std::string generalNames;
  for (const std::string& name : value.Issuer) generalNames += name;
  return wrapASN1(tag::kSequence, wrapASN1(tag::kSequence, generalNames) +
                                      encodeIntegerFromBytes(value.SerialNumber));
}

std::string encodeEssCertId(const EssCertIDv2& value) {
  return wrapASN1(tag::kSequence,
                  encodeOctetString(value.CertHash) + encodeIssuerSerial(value.IssuerSerial));
}

}  // namespace

std::string encodeSigningCertificateV2(const SigningCertificateAttribute& value) {
  std::string certs;
  for (const EssCertIDv2& cert : value.Certs) certs += encodeEssCertId(cert);
  return wrapASN1(tag::kSequence, wrapASN1(tag::kSequence, certs));
}

Result<SigningCertificateAttribute> signingCertificateFor(std::string_view certificateDer,
                                                          const CertificateIdentity& identity) {
  auto certHash = sha256(certificateDer);
  if (!certHash) return std::unexpected(certHash.error());
  EssCertIDv2 id;
  id.CertHash = std::move(*certHash);
  // directoryName is [4] EXPLICIT: the Name SEQUENCE stays whole inside the wrapper.
  id.IssuerSerial.Issuer.push_back(wrapASN1(tag::kContext4, identity.issuer));
  id.IssuerSerial.SerialNumber = std::string(identity.serial);
  return SigningCertificateAttribute{{std::move(id)}};
}

}  // namespace dokel::cades
