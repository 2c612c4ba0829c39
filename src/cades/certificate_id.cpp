#include "cades/certificate_id.h"

#include "cades/der.h"

namespace dokel::cades {

Result<CertificateIdentity> certificateIdentity(std::string_view certificateDer) {
  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }
  DerReader outer(certificateDer);
  auto certificate = outer.next(tag::kSequence);
  if (!certificate) return std::unexpected(certificate.error());
  DerReader fields(certificate->contents);
  auto tbs = fields.next(tag::kSequence);
  if (!tbs) return std::unexpected(tbs.error());
  auto signatureAlgorithm = fields.next(tag::kSequence);
  if (!signatureAlgorithm) return std::unexpected(signatureAlgorithm.error());
  auto signatureValue = fields.next(tag::kBitString);
  if (!signatureValue) return std::unexpected(signatureValue.error());
  if (!fields.atEnd()) return fail("certificate: trailing data");

  // TBSCertificate ::= SEQUENCE { [0] version OPTIONAL, serialNumber, signature, issuer,
  //                               validity, subject, subjectPublicKeyInfo, ... }
  DerReader tbsFields(tbs->contents);
  if (tbsFields.peekTag() == tag::kContext0) {
    if (auto version = tbsFields.next(); !version) return std::unexpected(version.error());
  }
  auto serial = tbsFields.next(tag::kInteger);
  if (!serial) return std::unexpected(serial.error());
  if (serial->contents.empty()) return fail("certificate: empty serial");
  auto signature = tbsFields.next(tag::kSequence);
  if (!signature) return std::unexpected(signature.error());
  auto issuer = tbsFields.next(tag::kSequence);
  if (!issuer) return std::unexpected(issuer.error());
  // validity, subject and subjectPublicKeyInfo are checked only so that a structure that is not
  // a certificate is not taken for one.
  for (int i = 0; i < 3; ++i) {
    if (auto field = tbsFields.next(tag::kSequence); !field) return std::unexpected(field.error());
  }
  return CertificateIdentity{issuer->bytes, serial->contents};
}

Result<std::string> certificateDer(const X509* certificate) {
  if (certificate == nullptr) return fail("no certificate");
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  if (length <= 0) return fail("cannot encode certificate");
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return out;
}

}  // namespace dokel::cades
