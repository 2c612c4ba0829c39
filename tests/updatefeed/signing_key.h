#pragma once

// An Ed25519 key pair made for one test, signing manifests the way a publisher does.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "core/base64.h"
#include "core/hex.h"
#include "core/openssl_ptr.h"

namespace dokel::testing {

class SigningKey {
 public:
  SigningKey() {
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    EXPECT_TRUE(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
                EVP_PKEY_keygen(ctx.get(), &made) == 1);
    key_.reset(made);
  }

  // The public key as the program carries it: 64 hexadecimal digits.
  std::string publicKeyHex() const {
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), raw, &length), 1);
    return hexEncode(std::string_view(reinterpret_cast<const char*>(raw), length));
  }

  // The 64-byte signature over bytes.
  std::string signRaw(std::string_view bytes) const {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned char sig[64];
    std::size_t length = sizeof sig;
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), sig, &length,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
              1);
    return std::string(reinterpret_cast<const char*>(sig), length);
  }

  // The content of the ".sig" file: Base64 of the signature.
  std::string sign(std::string_view bytes) const { return base64Encode(signRaw(bytes)); }

 private:
  EvpPkeyPtr key_;
};

}  // namespace dokel::testing
