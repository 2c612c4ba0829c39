#include "key_signer.h"

#include "core/api_error.h"
#include "core/openssl_ptr.h"

namespace dokel::testing {
namespace {

Result<std::string> signDigest(EVP_PKEY* key, std::string_view digest, bool rsa) {
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return fail("sign init failed");
  if (rsa && (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
              EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)) {
    return fail("rsa parameters failed");
  }
  const auto* in = reinterpret_cast<const unsigned char*>(digest.data());
  size_t length = 0;
  if (EVP_PKEY_sign(ctx.get(), nullptr, &length, in, digest.size()) != 1)
    return fail("sign failed");
  std::string out(length, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in,
                    digest.size()) != 1) {
    return fail("sign failed");
  }
  out.resize(length);
  return out;
}

Result<std::string> signMessage(EVP_PKEY* key, std::string_view message) {
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) {
    return fail("sign init failed");
  }
  const auto* in = reinterpret_cast<const unsigned char*>(message.data());
  size_t length = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &length, in, message.size()) != 1) {
    return fail("sign failed");
  }
  std::string out(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, in,
                     message.size()) != 1) {
    return fail("sign failed");
  }
  out.resize(length);
  return out;
}

}  // namespace

Result<std::string> KeySigner::sign(std::string_view digest, HashAlgorithm hash) {
  ++calls_;
  lastHash_ = hash;
  lastInput_ = std::string(digest);
  switch (EVP_PKEY_get_base_id(key_.get())) {
    case EVP_PKEY_RSA:
      if (hash != HashAlgorithm::Sha256) return fail("test signer: RSA wants SHA-256");
      return signDigest(key_.get(), digest, true);
    case EVP_PKEY_EC:
      if (hash != HashAlgorithm::Sha256) return fail("test signer: ECDSA wants SHA-256");
      return signDigest(key_.get(), digest, false);
    case EVP_PKEY_ED25519:
      if (hash != HashAlgorithm::None) return fail("test signer: Ed25519 wants the message");
      return signMessage(key_.get(), digest);
    default:
      return fail("test signer: key type not supported");
  }
}

Result<std::string> FailingSigner::sign(std::string_view, HashAlgorithm) {
  return std::unexpected(Error::withPayload(
      "İmza alınamadı.", apierror::ApiError{"sign_failed", "İmza alınamadı.", ""}));
}

}  // namespace dokel::testing
