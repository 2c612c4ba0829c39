#pragma once

// The baseline's card: the token's key used directly through the module, one logged-in session,
// C_SignInit and C_Sign per signature and nothing else.

#include <memory>
#include <string>

#include "core/error.h"

namespace dokel::bench {

class RawSigner {
 public:
  static Result<std::unique_ptr<RawSigner>> open(const std::string& modulePath,
                                                 unsigned long slotId, const std::string& pin);
  virtual ~RawSigner() = default;
  // One RSA PKCS#1 v1.5 signature over the SHA-256 DigestInfo of digest.
  virtual Status signDigest(const std::string& digest) = 0;
};

// The card work one sign request must do, count times: a new session, the login, the
// certificate and key look-up, one signature, logout and close. Returns the seconds taken. No
// other session of this process may be logged in meanwhile (the login state is the token's).
Result<double> timeSessionSignatures(const std::string& modulePath, unsigned long slotId,
                                     const std::string& pin, int count);

}  // namespace dokel::bench
