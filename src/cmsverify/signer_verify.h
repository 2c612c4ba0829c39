#pragma once

// Verification of one CMS SignerInfo, in this order: signer certificate, message digest,
// signing time within the certificate's validity, certificate path at the validation time,
// signature.

#include <openssl/cms.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "cmsverify/content_source.h"
#include "cmsverify/timestamp.h"
#include "core/error.h"
#include "trustroots/cert_pool.h"

namespace dokel::cmsverify {

// The value of the first signingTime signed attribute; nullopt when absent or not a time.
std::optional<Timestamp> signingTimeOf(const CMS_SignerInfo* si);

// The first certificate whose serial equals the SignerInfo's and whose issuer Name encoding is
// byte-identical to the SignerInfo's issuer; nullptr when none.
X509* findSignerCert(CMS_SignerInfo* si, const std::vector<X509*>& certs);

struct SignerCheck {
  CMS_SignerInfo* signerInfo = nullptr;
  X509* signerCert = nullptr;                           // findSignerCert's result
  const ContentSource* content = nullptr;               // the supplied detached content
  const trustroots::CertPool* roots = nullptr;          // trust anchors
  const trustroots::CertPool* intermediates = nullptr;  // path candidates
  std::chrono::system_clock::time_point now;
};

// An Ed25519 signature over the content itself (no signed attributes) cannot be checked in
// pieces; content longer than this makes such a signer invalid instead of being held whole.
inline constexpr std::size_t kWholeContentLimit = 32u << 20;

// Ok when the signer passes every check; otherwise the reason. An error that carries a
// ContentReadError payload means the content could not be read, not that the signer is invalid.
Status verifySigner(const SignerCheck& check);

}  // namespace dokel::cmsverify
