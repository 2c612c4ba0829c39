#include "support/cms/cms_samples.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>

#include "cades/sign.h"
#include "core/digest_signer.h"
#include "core/openssl_ptr.h"

namespace dokel::cmsverify::samples {
namespace {

[[noreturn]] void fatal(const std::string& what) {
  throw std::runtime_error(what + ": " + ERR_error_string(ERR_get_error(), nullptr));
}

// The card's part, done with an in-memory key.
class InMemorySigner : public DigestSigner {
 public:
  explicit InMemorySigner(EVP_PKEY* key) : key_(key) {}
  EVP_PKEY* publicKey() const override { return key_; }
  Result<std::string> sign(std::string_view input, HashAlgorithm hash) override {
    std::size_t len = 0;
    if (EVP_PKEY_is_a(key_, "ED25519")) {
      EvpMdCtxPtr ctx(EVP_MD_CTX_new());
      const auto* in = reinterpret_cast<const unsigned char*>(input.data());
      if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_) != 1 ||
          EVP_DigestSign(ctx.get(), nullptr, &len, in, input.size()) != 1) {
        return fail("ed25519 sign failed");
      }
      std::string sig(len, '\0');
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in,
                     input.size());
      sig.resize(len);
      return sig;
    }
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key_, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) return fail("sign init failed");
    if (EVP_PKEY_is_a(key_, "RSA")) {
      if (hash != HashAlgorithm::Sha256) return fail("unexpected hash");
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
    }
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    if (EVP_PKEY_sign(ctx.get(), nullptr, &len, in, input.size()) != 1) return fail("sign");
    std::string sig(len, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in,
                      input.size()) != 1) {
      return fail("sign");
    }
    sig.resize(len);
    return sig;
  }

 private:
  EVP_PKEY* key_;
};

std::string bioBytes(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace

std::string helperSigned(std::string_view content, const testing::Issued& signer,
                         Clock::time_point signingTime) {
  InMemorySigner keySigner(signer.key.get());
  auto sgn =
      cades::signCMS(content, signer.cert.get(), keySigner, [signingTime] { return signingTime; });
  if (!sgn) throw std::runtime_error("SignCMS: " + sgn.error().text());
  return *sgn;
}

std::string opensslSigned(std::string_view content, const std::vector<OpenSslSigner>& signers,
                          const std::vector<const testing::Issued*>& extraCerts, bool streamed) {
  const unsigned flags = CMS_BINARY | CMS_DETACHED | CMS_PARTIAL | (streamed ? CMS_STREAM : 0);
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!cms) fatal("CMS_sign");
  for (const auto& s : signers) {
    const unsigned signerFlags = CMS_PARTIAL | CMS_BINARY | (s.noAttributes ? CMS_NOATTR : 0);
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), s.issued->cert.get(), s.issued->key.get(),
                                         EVP_sha256(), signerFlags);
    if (si == nullptr) fatal("CMS_add1_signer");
    if (s.signingTime) {
      std::unique_ptr<ASN1_TIME, OpenSslDeleter<ASN1_TIME_free>> t(
          ASN1_TIME_set(nullptr, *s.signingTime));
      if (!t || CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, t->type, t.get(), -1) != 1) {
        fatal("signingTime");
      }
    }
  }
  for (const auto* extra : extraCerts) {
    if (CMS_add1_cert(cms.get(), extra->cert.get()) != 1) fatal("CMS_add1_cert");
  }
  BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  BioPtr out(BIO_new(BIO_s_mem()));
  if (streamed) {
    if (i2d_CMS_bio_stream(out.get(), cms.get(), in.get(), static_cast<int>(flags)) != 1) {
      fatal("i2d_CMS_bio_stream");
    }
  } else {
    if (CMS_final(cms.get(), in.get(), nullptr, flags) != 1) fatal("CMS_final");
    if (i2d_CMS_bio(out.get(), cms.get()) != 1) fatal("i2d_CMS_bio");
  }
  return bioBytes(out.get());
}

}  // namespace dokel::cmsverify::samples
