// A signature file sent for inspection: the BER to DER rewrite on its own, then the whole
// inspection against the content the seed files were made over and the seeds' own trust pools.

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

  cmsverify::InspectOptions options;
  options.trust = fuzz::seedTrustRoots();
  auto signers = cmsverify::ParseCmsSigners(input, fuzz::kSeedContent, options);
  // The pools load from fixed data: a failure there is the harness's, not the input's.
  check(signers || signers.error().text().find("trustroots: ") == std::string::npos,
        "the trust pools load");
  return 0;
}
