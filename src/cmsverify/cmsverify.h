#pragma once

// Inspection of a signature file: every signer is verified on its own against the supplied
// content and the trust pools, and summarised for display.

#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmsverify/content_source.h"
#include "cmsverify/signer_info.h"
#include "core/error.h"
#include "trustroots/trust_roots.h"

namespace dokel::cmsverify {

struct InspectOptions {
  // The current time, used as validation time for signers without a signing time. Empty: the
  // system clock.
  std::function<std::chrono::system_clock::time_point()> now;
  // The trust pools. nullptr: the pools of the data built into the program.
  trustroots::TrustRoots* trust = nullptr;
  // The program's text form of a subject or issuer name. Empty: RFC 2253 text.
  std::function<std::string(const X509_NAME*)> nameText;
};

// Parses the signature file (BER accepted) and verifies each of its signers against content
// (any content inside the file is ignored). Errors: "pkcs7 parse: ..." when the bytes are not a
// CMS SignedData, "trustroots: ..." when the trust pools cannot be had, "content: ..." (with a
// ContentReadError payload) when the content cannot be read. A signer that fails verification
// is returned with Valid false and its reason.
Result<std::vector<SignerInfo>> parseCmsSigners(std::string_view signature,
                                                const ContentSource& content,
                                                const InspectOptions& options = {});
// The same with the content in memory.
Result<std::vector<SignerInfo>> parseCmsSigners(std::string_view signature,
                                                std::string_view content,
                                                const InspectOptions& options = {});

// True when the trust data options point at (the built-in data by default) holds no root
// certificate, so that every inspection fails with "trustroots: ..." carrying a
// trustroots::NoRootCertificates payload. Loads no pool.
bool trustHoldsNoRoots(const InspectOptions& options = {});

}  // namespace dokel::cmsverify
