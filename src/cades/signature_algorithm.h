#pragma once

#include <openssl/evp.h>

#include <string>

#include "core/digest_signer.h"
#include "core/error.h"

namespace dokel::cades {

struct SignatureAlgorithm {
  std::string algorithmIdentifier;  // AlgorithmIdentifier DER, parameters absent
  // Sha256: the signer receives the SHA-256 of the signed attributes.
  // None: the signer receives the encoded signed attributes themselves (Ed25519).
  HashAlgorithm hash = HashAlgorithm::Sha256;
};

// From the signer's public key: RSA, ECDSA or Ed25519; any other key type is an error that
// names the type.
Result<SignatureAlgorithm> signatureAlgorithmFor(const EVP_PKEY* publicKey);

}  // namespace dokel::cades
