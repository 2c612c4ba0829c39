#pragma once

// Signers for the signature-file tests: an in-memory key in place of the card, and one that
// fails the way a card refusing to sign does.

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/digest_signer.h"

namespace dokel::testing {

// Signs with an OpenSSL key: RSA PKCS#1 v1.5 over the DigestInfo, ECDSA (DER value), Ed25519
// over the message itself. Records every call.
class KeySigner : public DigestSigner {
 public:
  explicit KeySigner(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}

  EVP_PKEY* publicKey() const override { return key_.get(); }
  Result<std::string> sign(std::string_view digest, HashAlgorithm hash) override;

  int calls() const { return calls_; }
  HashAlgorithm lastHash() const { return lastHash_; }
  const std::string& lastInput() const { return lastInput_; }

 private:
  std::shared_ptr<EVP_PKEY> key_;
  int calls_ = 0;
  HashAlgorithm lastHash_ = HashAlgorithm::None;
  std::string lastInput_;
};

// Public key of a real key; Sign fails with the card layer's sign_failed error.
class FailingSigner : public DigestSigner {
 public:
  explicit FailingSigner(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  EVP_PKEY* publicKey() const override { return key_.get(); }
  Result<std::string> sign(std::string_view digest, HashAlgorithm hash) override;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace dokel::testing
