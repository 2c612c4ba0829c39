#pragma once

// Creation of detached CAdES-BES signature files (.sgn): a CMS ContentInfo carrying a
// SignedData with one signer whose private-key operation is done by a DigestSigner (the card).

#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "cades/digest.h"
#include "core/digest_signer.h"
#include "core/error.h"

namespace dokel::cades {

// The signing time's source; empty: the system clock.
using NowFn = std::function<std::chrono::system_clock::time_point()>;

// A new signature file over content (hashed, never embedded) for certificate, whose key the
// signer holds. The file carries, and its signing-certificate attribute hashes, certificateDer
// of certificate: for a certificate read from a card, the card's own bytes. signer.Sign is called
// once. Errors: "new signed data: ..." when the certificate cannot be used, "add signer: ..." for
// the rest (an unsupported key type, or the signer's own error, which stays reachable in the
// chain).
//
// For an ECDSA key Sign must return the DER ECDSA-Sig-Value; for RSA the PKCS#1 v1.5 value
// over the SHA-256 DigestInfo; for Ed25519 it receives the signed bytes with HashAlgorithm::None.
Result<std::string> signCMS(std::string_view content, const X509* certificate, DigestSigner& signer,
                            const NowFn& now = {});
// The same over the content's digest: the content itself is not needed.
Result<std::string> signCMS(const ContentDigest& content, const X509* certificate,
                            DigestSigner& signer, const NowFn& now = {});

// existingSgn empty: signCMS. Otherwise appendSignerCMS: a further signer on the existing file.
Result<std::string> signOrAppend(std::string_view existingSgn, std::string_view content,
                                 const X509* certificate, DigestSigner& signer,
                                 const NowFn& now = {});
Result<std::string> signOrAppend(std::string_view existingSgn, const ContentDigest& content,
                                 const X509* certificate, DigestSigner& signer,
                                 const NowFn& now = {});

}  // namespace dokel::cades
