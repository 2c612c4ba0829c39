#pragma once

// Shared pieces of the card-layer tests: log capture, the card's identity, signature checks.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/api_error.h"
#include "core/openssl_ptr.h"
#include "fixtures/test_pki.h"

namespace dokel::pkcs11::test {

// The certificate and key on the test cards (one RSA key per process: key generation is slow).
inline const dokel::testing::Issued& cardIdentity() {
  static const dokel::testing::Issued identity = [] {
    dokel::testing::CertSpec certSpec;
    certSpec.commonName = "Kart Sahibi";
    certSpec.subjectSerialNumber = "12345678901";
    return dokel::testing::makeRoot(certSpec);
  }();
  return identity;
}
inline const dokel::testing::Issued& otherIdentity() {
  static const dokel::testing::Issued identity = [] {
    dokel::testing::CertSpec certSpec;
    certSpec.commonName = "Kimlik Doğrulama";
    return dokel::testing::makeRoot(certSpec);
  }();
  return identity;
}

// RSASSA-PKCS1-v1_5 verification of signature over digest with key.
inline bool verifiesPkcs1(EVP_PKEY* key, const EVP_MD* md, const std::string& digest,
                          const std::string& signature) {
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0) {
    return false;
  }
  return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                         digest.size()) == 1;
}

// ECDSA verification of a DER ECDSA-Sig-Value over digest (the digest itself, no hashing).
inline bool verifiesEcdsa(EVP_PKEY* key, const std::string& digest, const std::string& signature) {
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  return ctx && EVP_PKEY_verify_init(ctx.get()) > 0 &&
         EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                         digest.size()) == 1;
}

// Pure EdDSA verification of signature over message.
inline bool verifiesEddsa(EVP_PKEY* key, const std::string& message, const std::string& signature) {
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) > 0 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// A card identity with a key of type (one per type and process).
inline const dokel::testing::Issued& identityWithKey(dokel::testing::KeyType type) {
  static std::map<dokel::testing::KeyType, dokel::testing::Issued> identities;
  auto it = identities.find(type);
  if (it == identities.end()) {
    dokel::testing::CertSpec certSpec;
    certSpec.commonName = "Kart Sahibi";
    certSpec.keyType = type;
    it = identities.emplace(type, dokel::testing::makeRoot(certSpec)).first;
  }
  return it->second;
}

inline std::string sha256(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), length);
}

inline std::string der(X509* cert) {
  int length = i2d_X509(cert, nullptr);
  std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  i2d_X509(cert, &out);
  return bytes;
}

// The ApiError an error carries (a failed expectation when it carries none).
inline apierror::ApiError apiErrorOf(const Error& error) {
  const apierror::ApiError* record = error.find<apierror::ApiError>();
  EXPECT_NE(record, nullptr) << "no ApiError in: " << error.text();
  return record != nullptr ? *record : apierror::ApiError{};
}

}  // namespace dokel::pkcs11::test
