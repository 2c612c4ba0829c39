#include "cades/sign.h"

#include "cades/append.h"
#include "cades/certificate_id.h"
#include "cades/der.h"
#include "cades/digest.h"
#include "cades/oids.h"
#include "cades/signature_algorithm.h"
#include "cades/signed_attributes.h"
#include "cades/signing_certificate.h"

namespace dokel::cades {
namespace {

std::chrono::sys_seconds signingTimeFrom(const NowFn& now) {
  const auto time = now ? now() : std::chrono::system_clock::now();
  return std::chrono::floor<std::chrono::seconds>(time);
}

// The one SignerInfo of a fresh file; the signer is asked once, at the end.
Result<std::string> buildSignerInfo(const ContentDigest& content, std::string_view certificateDer,
                                    const CertificateIdentity& identity, DigestSigner& signer,
                                    const NowFn& now) {
  auto algorithm = signatureAlgorithmFor(signer.publicKey());
  if (!algorithm) return std::unexpected(algorithm.error());

  auto signingCertificate = signingCertificateFor(certificateDer, identity);
  if (!signingCertificate) return std::unexpected(signingCertificate.error());
  auto attributes = encodeSignedAttributes(
      content.sha256, encodeSigningCertificateV2(*signingCertificate), signingTimeFrom(now));
  if (!attributes) return std::unexpected(attributes.error());

  // RFC 5652 5.4: the signature covers the attributes with the SET OF tag, not [0].
  const std::string signedBytes = wrapASN1(tag::kSet, *attributes);
  Result<std::string> signature;
  if (algorithm->hash == HashAlgorithm::None) {
    signature = signer.sign(signedBytes, HashAlgorithm::None);
  } else {
    auto digest = sha256(signedBytes);
    if (!digest) return std::unexpected(digest.error());
    signature = signer.sign(*digest, algorithm->hash);
  }
  if (!signature) return std::unexpected(signature.error());
  if (signature->empty()) return fail("signer returned an empty signature");

  const std::string sid = wrapASN1(
      tag::kSequence, std::string(identity.issuer) + encodeIntegerFromBytes(identity.serial));
  return wrapASN1(tag::kSequence, encodeInteger(1) + sid + wrapASN1(tag::kSequence, oid::kSha256) +
                                      wrapASN1(tag::kContext0, *attributes) +
                                      algorithm->algorithmIdentifier +
                                      encodeOctetString(*signature));
}

}  // namespace

Result<std::string> signCMS(std::string_view content, const X509* certificate, DigestSigner& signer,
                            const NowFn& now) {
  auto digest = contentDigestOf(content);
  if (!digest) return failWrap("add signer: ", digest.error());
  return signCMS(*digest, certificate, signer, now);
}

Result<std::string> signCMS(const ContentDigest& content, const X509* certificate,
                            DigestSigner& signer, const NowFn& now) {
  auto der = certificateDer(certificate);
  if (!der) return failWrap("new signed data: ", der.error());
  auto identity = certificateIdentity(*der);
  if (!identity) return failWrap("new signed data: ", identity.error());

  auto signerInfo = buildSignerInfo(content, *der, *identity, signer, now);
  if (!signerInfo) return failWrap("add signer: ", signerInfo.error());

  // Detached: encapContentInfo names id-data and carries no eContent.
  const std::string signedData = encodeInteger(1) +
                                 wrapASN1(tag::kSet, wrapASN1(tag::kSequence, oid::kSha256)) +
                                 wrapASN1(tag::kSequence, oid::kData) +
                                 wrapASN1(tag::kContext0, *der) + wrapASN1(tag::kSet, *signerInfo);
  return wrapASN1(
      tag::kSequence,
      oid::kSignedData + wrapASN1(tag::kContext0, wrapASN1(tag::kSequence, signedData)));
}

Result<std::string> signOrAppend(std::string_view existingSgn, std::string_view content,
                                 const X509* certificate, DigestSigner& signer, const NowFn& now) {
  auto digest = contentDigestOf(content);
  if (!digest) return failWrap("add signer: ", digest.error());
  return signOrAppend(existingSgn, *digest, certificate, signer, now);
}

Result<std::string> signOrAppend(std::string_view existingSgn, const ContentDigest& content,
                                 const X509* certificate, DigestSigner& signer, const NowFn& now) {
  if (!existingSgn.empty()) return appendSignerCMS(existingSgn, content, certificate, signer, now);
  return signCMS(content, certificate, signer, now);
}

}  // namespace dokel::cades
