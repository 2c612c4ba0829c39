#pragma once

// Parallel signatures: one more signer on an existing signature file. The existing signers'
// encodings are carried over byte for byte, so their signatures stay valid.

#include <openssl/x509.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cades/certificate_id.h"
#include "cades/cms_shallow.h"
#include "cades/sign.h"
#include "core/digest_signer.h"
#include "core/error.h"

namespace dokel::cades {

// The existing file with the certificate's signer added (an earlier signature of the same
// signer is replaced). Before the signer is asked, every existing signer's message digest must
// equal the SHA-256 of content. Coded errors (ApiError payload): invalid_existing_sgn,
// content_mismatch; signCMS's errors pass through unchanged.
Result<std::string> appendSignerCMS(std::string_view existingSgn, std::string_view content,
                                    const X509* certificate, DigestSigner& signer,
                                    const NowFn& now = {});
Result<std::string> appendSignerCMS(std::string_view existingSgn, const ContentDigest& content,
                                    const X509* certificate, DigestSigner& signer,
                                    const NowFn& now = {});

// Fails with invalid_existing_sgn when a messageDigest cannot be read, content_mismatch when
// one is not the 32-byte SHA-256 of content. Stops at the first failing SignerInfo.
Status verifyExistingDigests(const std::vector<RawElement>& signerInfos, std::string_view content);
Status verifyExistingDigests(const std::vector<RawElement>& signerInfos,
                             const ContentDigest& content);

// The SignerInfos that do not name the certificate's issuer (byte-identical Name) and serial.
Result<std::vector<RawElement>> dropSignerInfosOf(const std::vector<RawElement>& signerInfos,
                                                  const CertificateIdentity& certificate);

// The elements of the certificates field without the certificate's own copies; elements that
// are not certificates stay. An absent or empty field gives an empty list.
Result<std::vector<RawElement>> dropCertificatesOf(const std::optional<RawElement>& certificates,
                                                   const CertificateIdentity& certificate);

// The existing algorithms in order, then each fresh one not already present byte for byte,
// as a SET element.
Result<std::string> mergeDigestAlgorithms(const RawElement& existing, const RawElement& fresh);

// The ContentInfo around sd with the given fields; version, encapContentInfo and crls come
// from sd (the latter two byte for byte).
std::string encodeSignedData(const CmsSignedData& sd, std::string_view digestAlgorithms,
                             std::string_view certificates, std::string_view signerInfos);

}  // namespace dokel::cades
