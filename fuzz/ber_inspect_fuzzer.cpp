// A signature file sent for inspection or to take a further signer: the BER to DER rewrite on
// its own (with and without bytes after the element), then the whole inspection against the content
// the seed files were made over and the seeds' own trust pools.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmsverify/cmsverify.h"
#include "core/ber_to_der.h"
#include "invariant.h"
#include "seed_content.h"
#include "seed_trust.h"

using namespace dokel;
using dokel::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto der = berToDer(input);
  if (der) {
    // The output has definite lengths only, and such input is copied unchanged.
    auto again = berToDer(*der);
    check(again.has_value(), "DER output is accepted again");
    check(*again == *der, "DER output comes back unchanged");
  }
  // Appending a signer reads the first element only: the same rewrite, bytes after it dropped.
  auto first = berToDer(input, TrailingBytes::dropped);
  if (der) check(first && *first == *der, "without trailing bytes, dropping them changes nothing");
  if (first) {
    auto again = berToDer(*first);
    check(again && *again == *first, "the first element alone is accepted again, unchanged");
  }

  cmsverify::InspectOptions options;
  options.trust = fuzz::seedTrustRoots();
  auto signers = cmsverify::parseCmsSigners(input, fuzz::kSeedContent, options);
  // The pools load from fixed data: a failure there is the harness's, not the input's.
  check(signers || signers.error().text().find("trustroots: ") == std::string::npos,
        "the trust pools load");
  return 0;
}
