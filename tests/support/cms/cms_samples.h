#pragma once

// Signature files for the inspection tests: made by the helper's own signer (signCMS) or by
// OpenSSL's CMS code, from test PKI certificates.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/test_pki.h"

namespace dokel::cmsverify::samples {

using Clock = std::chrono::system_clock;

// A file made by signCMS, as the helper makes it, with the given signing time.
std::string helperSigned(std::string_view content, const testing::Issued& signer,
                         Clock::time_point signingTime = Clock::now());

struct OpenSslSigner {
  const testing::Issued* issued = nullptr;
  std::optional<std::time_t> signingTime;  // nullopt: OpenSSL's current time
  bool noAttributes = false;               // sign the content itself
};

// A detached file made with OpenSSL's CMS_sign family: one SignerInfo per entry, in order,
// plus extraCerts in the certificate set. DER unless streamed, which gives BER with
// indefinite lengths, as "openssl cms -sign -stream -outform DER" writes it.
std::string opensslSigned(std::string_view content, const std::vector<OpenSslSigner>& signers,
                          const std::vector<const testing::Issued*>& extraCerts = {},
                          bool streamed = false);

}  // namespace dokel::cmsverify::samples
