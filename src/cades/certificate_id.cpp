#include "cades/certificate_id.h"

#include "cades/der.h"

namespace dokel::cades {

Result<CertificateIdentity> certificateIdentity(std::string_view certificateDer) {
  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }
  DerReader outer(certificateDer, LengthRule::AnyDefinite);
  auto certificate = outer.next(tag::kSequence);
  if (!certificate) return std::unexpected(certificate.error());
  DerReader fields(certificate->contents, LengthRule::AnyDefinite);
  auto tbs = fields.next(tag::kSequence);
  if (!tbs) return std::unexpected(tbs.error());
  auto signatureAlgorithm = fields.next(tag::kSequence);
  if (!signatureAlgorithm) return std::unexpected(signatureAlgorithm.error());
  auto signatureValue = fields.next(tag::kBitString);
  if (!signatureValue) return std::unexpected(signatureValue.error());
  if (!fields.atEnd()) return fail("certificate: trailing data");

  // TBSCertificate ::= SEQUENCE { [0] version OPTIONAL, serialNumber, signature, issuer,
  //                               validity, subject, subjectPublicKeyInfo, ... }
  DerReader tbsFields(tbs->contents, LengthRule::AnyDefinite);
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

}  // namespace dokel::cades
