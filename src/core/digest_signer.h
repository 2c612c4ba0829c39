#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel {

enum class HashAlgorithm { None, Sha1, Sha224, Sha256, Sha384, Sha512 };

// A private-key operation over a digest. The card's signer implements it; tests use an
// in-memory key. The CMS layer asks it for one signature per document.
class DigestSigner {
 public:
  virtual ~DigestSigner() = default;
  // The public key matching the private key (not owned; valid while the signer lives).
  virtual EVP_PKEY* publicKey() const = 0;
  // The signature value as CMS carries it. RSA: PKCS#1 v1.5 over the DigestInfo of hash and
  // digest. ECDSA: the DER ECDSA-Sig-Value over digest. Ed25519 (hash None): the pure EdDSA
  // signature over digest, which is then the message itself (the encoded signed attributes).
  virtual Result<std::string> sign(std::string_view digest, HashAlgorithm hash) = 0;
};

}  // namespace dokel
