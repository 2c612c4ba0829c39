#include "cades/append.h"

#include <algorithm>

#include "cades/digest.h"
#include "cades/errors.h"
#include "cades/oids.h"
#include "core/ber_to_der.h"

namespace dokel::cades {
namespace {

std::string concatenated(const std::vector<RawElement>& elements) {
  std::string out;
  for (const RawElement& element : elements) out += element.bytes;
  return out;
}

// The existing file taken apart. Some tools write it with indefinite lengths (BER), which the
// shallow reader does not take: such a file is read again with definite lengths, into
// rewritten. Only lengths change, so every SignerInfo keeps the bytes its signature covers.
Result<ShallowSignedData> parseExisting(std::string_view existingSgn, std::string& rewritten) {
  auto parsed = parseSignedDataShallow(existingSgn);
  if (parsed) return parsed;
  auto der = berToDer(existingSgn, TrailingBytes::dropped);
  if (!der || existingSgn.starts_with(*der)) return parsed;  // nothing rewritten: its error stands
  rewritten = std::move(*der);
  return parseSignedDataShallow(rewritten);
}

}  // namespace

Status verifyExistingDigests(const std::vector<RawElement>& signerInfos, std::string_view content) {
  auto digest = contentDigestOf(content);
  if (!digest) return std::unexpected(digest.error());
  return verifyExistingDigests(signerInfos, *digest);
}

Status verifyExistingDigests(const std::vector<RawElement>& signerInfos,
                             const ContentDigest& content) {
  const std::string& contentDigest = content.sha256;
  for (const RawElement& signerInfo : signerInfos) {
    auto digest = signerInfoMessageDigest(signerInfo.bytes);
    if (!digest) return std::unexpected(invalidExistingSgn(digest.error()));
    // Compared with SHA-256 whatever the signer's digest algorithm: the file's content is
    // signed with SHA-256, so any other digest cannot be of the same content here.
    if (digest->size() != 32 || *digest != contentDigest) {
      return std::unexpected(contentMismatch());
    }
  }
  return {};
}

Result<std::vector<RawElement>> dropSignerInfosOf(const std::vector<RawElement>& signerInfos,
                                                  const CertificateIdentity& certificate) {
  std::vector<RawElement> kept;
  for (const RawElement& raw : signerInfos) {
    auto signerInfo = decodeSignerInfo(raw.bytes);
    if (!signerInfo) return std::unexpected(signerInfo.error());
    const CmsIssuerAndSerial& sid = signerInfo->IssuerAndSerial;
    if (sid.Issuer.bytes == certificate.issuer && integersEqual(sid.Serial, certificate.serial)) {
      continue;
    }
    kept.push_back(raw);
  }
  return kept;
}

Result<std::vector<RawElement>> dropCertificatesOf(const std::optional<RawElement>& certificates,
                                                   const CertificateIdentity& certificate) {
  if (!certificates) return std::vector<RawElement>();
  // Certificates are carried as their holders encoded them (a card's copy may use longer
  // lengths than DER), so their lengths are read leniently.
  auto elements = splitASN1Elements(certificates->contents, LengthRule::AnyDefinite);
  if (!elements) return std::unexpected(elements.error());
  std::vector<RawElement> kept;
  for (const RawElement& element : *elements) {
    auto identity = certificateIdentity(element.bytes);
    if (identity && identity->issuer == certificate.issuer &&
        integersEqual(identity->serial, certificate.serial)) {
      continue;
    }
    kept.push_back(element);
  }
  return kept;
}

Result<std::string> mergeDigestAlgorithms(const RawElement& existing, const RawElement& fresh) {
  auto existingElements = splitASN1Elements(existing.contents);
  if (!existingElements) return std::unexpected(existingElements.error());
  auto freshElements = splitASN1Elements(fresh.contents);
  if (!freshElements) return std::unexpected(freshElements.error());

  std::vector<RawElement> merged = *existingElements;
  for (const RawElement& candidate : *freshElements) {
    const bool present = std::any_of(merged.begin(), merged.end(), [&](const RawElement& e) {
      return e.bytes == candidate.bytes;
    });
    if (!present) merged.push_back(candidate);
  }
  return wrapASN1(tag::kSet, concatenated(merged));
}

std::string encodeSignedData(const CmsSignedData& sd, std::string_view digestAlgorithms,
                             std::string_view certificates, std::string_view signerInfos) {
  std::string fields = encodeInteger(sd.Version);
  fields += digestAlgorithms;
  fields += sd.EncapContentInfo.bytes;
  fields += certificates;
  if (sd.CRLs) fields += sd.CRLs->bytes;
  fields += signerInfos;
  return wrapASN1(tag::kSequence,
                  oid::kSignedData + wrapASN1(tag::kContext0, wrapASN1(tag::kSequence, fields)));
}

Result<std::string> appendSignerCMS(std::string_view existingSgn, std::string_view content,
                                    const X509* certificate, DigestSigner& signer,
                                    const NowFn& now) {
  auto digest = contentDigestOf(content);
  if (!digest) return std::unexpected(digest.error());
  return appendSignerCMS(existingSgn, *digest, certificate, signer, now);
}

Result<std::string> appendSignerCMS(std::string_view existingSgn, const ContentDigest& content,
                                    const X509* certificate, DigestSigner& signer,
                                    const NowFn& now) {
  std::string rewritten;  // the views of existing may borrow it
  auto existing = parseExisting(existingSgn, rewritten);
  if (!existing) return std::unexpected(invalidExistingSgn(existing.error()));
  if (auto digests = verifyExistingDigests(existing->signerInfos, content); !digests) {
    return std::unexpected(digests.error());
  }

  // The only card operation.
  auto freshSgn = signCMS(content, certificate, signer, now);
  if (!freshSgn) return std::unexpected(freshSgn.error());
  auto fresh = parseSignedDataShallow(*freshSgn);
  if (!fresh) return failWrap("parse fresh cms: ", fresh.error());
  if (fresh->signerInfos.size() != 1) {
    return fail("fresh cms has " + std::to_string(fresh->signerInfos.size()) + " signers, want 1");
  }

  auto der = certificateDer(certificate);
  if (!der) return std::unexpected(der.error());
  auto identity = certificateIdentity(*der);
  if (!identity) return std::unexpected(identity.error());

  auto keptSignerInfos = dropSignerInfosOf(existing->signerInfos, *identity);
  if (!keptSignerInfos) return std::unexpected(invalidExistingSgn(keptSignerInfos.error()));
  auto keptCertificates = dropCertificatesOf(existing->signedData.Certificates, *identity);
  if (!keptCertificates) return std::unexpected(invalidExistingSgn(keptCertificates.error()));
  auto digestAlgorithms = mergeDigestAlgorithms(existing->signedData.DigestAlgorithms,
                                                fresh->signedData.DigestAlgorithms);
  if (!digestAlgorithms) return std::unexpected(invalidExistingSgn(digestAlgorithms.error()));

  const std::string signerInfos = wrapASN1(
      tag::kSet, concatenated(*keptSignerInfos) + std::string(fresh->signerInfos[0].bytes));
  const std::string certificates = wrapASN1(tag::kContext0, concatenated(*keptCertificates) + *der);
  return encodeSignedData(existing->signedData, *digestAlgorithms, certificates, signerInfos);
}

}  // namespace dokel::cades
