#pragma once

// Helpers shared by the signing tests: an in-memory RSA signer standing in for a card, and a
// detached CMS verification against a test root.

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cades/digest.h"
#include "cards/signing_steps.h"
#include "core/digest_signer.h"
#include "core/error.h"
#include "core/openssl_ptr.h"
#include "fixtures/test_pki.h"

namespace dokel::testing {

// A signature file over content's bytes, made by the signing steps as a request's document
// would be (new when existing is empty, else a signer appended).
inline Result<cards::SignResult> signContent(const X509* certificate, dokel::DigestSigner& signer,
                                             std::string_view existing, std::string_view content) {
  auto digest = cades::contentDigestOf(content);
  if (!digest) return std::unexpected(digest.error());
  return cards::signWithSession(certificate, signer, existing, *digest);
}

// Signs like the card does: RSA PKCS#1 v1.5 over the SHA-256 DigestInfo.
class KeySigner final : public dokel::DigestSigner {
 public:
  explicit KeySigner(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}

  EVP_PKEY* publicKey() const override { return key_.get(); }
  Result<std::string> sign(std::string_view digest, HashAlgorithm) override {
    ++calls;
    if (beforeSign) beforeSign();
    if (failure) return std::unexpected(*failure);
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    std::size_t len = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &len,
                      reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) <= 0) {
      return fail("test signer: init");
    }
    std::string sig(len, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                      reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) <= 0) {
      return fail("test signer: sign");
    }
    sig.resize(len);
    return sig;
  }

  int calls = 0;
  std::optional<Error> failure;      // returned instead of a signature
  std::function<void()> beforeSign;  // runs inside every Sign call

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

// Every signer of the detached signature file sgn verifies over content with one of chains.
// Returns the number of signers, 0 on failure. (The intermediates go into the store: OpenSSL
// builds a signer's chain from the store and the file's own certificates only.)
inline int verifiedSigners(const std::string& sgn, const std::string& content,
                           const std::vector<const Chain*>& chains) {
  const auto* p = reinterpret_cast<const unsigned char*>(sgn.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(sgn.size())));
  if (!cms) return 0;
  X509StorePtr store(X509_STORE_new());
  for (const Chain* c : chains) {
    X509_STORE_add_cert(store.get(), c->root.cert.get());
    X509_STORE_add_cert(store.get(), c->intermediate.cert.get());
  }
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  const int ok = CMS_verify(cms.get(), nullptr, store.get(), data.get(), nullptr, CMS_BINARY);
  if (ok != 1) {
    ERR_clear_error();
    return 0;
  }
  return sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get()));
}

}  // namespace dokel::testing
