#pragma once

// Shared pieces of the signature-file tests: pinned clocks, the openssl command-line verifier
// and a few DER walks.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cades/der.h"
#include "cades/sign.h"
#include "fixtures/test_pki.h"
#include "support/run_command.h"

namespace dokel::testing {

cades::NowFn fixedClock(std::chrono::sys_seconds time);

// openssl cms -verify of a detached file against content, trusting chain's root and
// intermediate; extraCertPems are PEM texts of signer certificates the file does not carry.
CommandResult opensslVerify(const std::string& sgn, const std::string& content, const Chain& chain,
                            const std::vector<std::string>& extraCertPems = {});

// openssl cms -sign of content with signer's key, detached, DER; extraArgs such as
// {"-md", "sha384"} or {"-noattr"}.
std::string opensslSign(const std::string& content, const Issued& signer,
                        const std::vector<std::string>& extraArgs = {});

// The elements inside the element at the front of der (which must decode).
std::vector<cades::RawElement> childrenOf(std::string_view der,
                                          cades::LengthRule rule = cades::LengthRule::Minimal);

struct FileParts {
  std::vector<cades::RawElement> signedData;   // version, digestAlgorithms, encap, ...
  std::vector<cades::RawElement> signerInfos;  // the SignerInfo elements
  std::vector<cades::RawElement> certificates;
};
FileParts partsOf(std::string_view sgn);

}  // namespace dokel::testing
