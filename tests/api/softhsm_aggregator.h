#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cards/reader_aggregator.h"
#include "fixtures/softhsm/softhsm_token.h"
#include "pkcs11/pkcs11_vendor.h"

namespace dokel::testing {

// An aggregator over the test process's SoftHSM2 token alone: the real catalogue, no p11-kit
// discovery, the token's module as the one configured path.
inline std::shared_ptr<cards::ReaderAggregator> softHsmAggregator(const SoftHsmToken& token) {
  return cards::newReaderAggregator(
      {token.modulePath},
      cards::ModuleDetection{.catalogue = pkcs11::vendorCatalogue(),
                             .discoverModules = [] { return std::vector<std::string>{}; }});
}

}  // namespace dokel::testing
