#pragma once

// The baseline's card: the token's key used directly through the module, one logged-in session,
// C_SignInit and C_Sign per signature and nothing else.

#include <memory>
#include <string>

#include "core/error.h"

namespace dokel::bench {

class RawSigner {
 public:
  static Result<std::unique_ptr<RawSigner>> Open(const std::string& modulePath,
                                                 unsigned long slotId, const std::string& pin);
  virtual ~RawSigner() = default;
  // One RSA PKCS#1 v1.5 signature over the SHA-256 DigestInfo of digest.
  virtual Status signDigest(const std::string& digest) = 0;
};

}  // namespace dokel::bench
