#include "cmsverify/signer_verify.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>

#include "core/openssl_ptr.h"
#include "core/openssl_util.h"

namespace dokel::cmsverify {
namespace {

std::string derOf(const X509_NAME* name) {
  return derEncoding(i2d_X509_NAME, name).value_or("");
}

int algorithmNid(const X509_ALGOR* alg) {
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  return obj == nullptr ? NID_undef : OBJ_obj2nid(obj);
}

std::string algorithmText(const X509_ALGOR* alg) {
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  char buf[80] = "?";
  if (obj != nullptr) OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return buf;
}

Result<const EVP_MD*> digestOf(const X509_ALGOR* alg) {
  switch (algorithmNid(alg)) {
    case NID_sha1:
      return EVP_sha1();
    case NID_sha256:
      return EVP_sha256();
    case NID_sha384:
      return EVP_sha384();
    case NID_sha512:
      return EVP_sha512();
    default:
      return fail("unsupported digest algorithm " + algorithmText(alg));
  }
}

enum class KeyAlgorithm { Rsa, Ecdsa, Ed25519 };

Result<KeyAlgorithm> signatureKindOf(const X509_ALGOR* alg) {
  switch (algorithmNid(alg)) {
    case NID_rsaEncryption:
    case NID_sha1WithRSAEncryption:
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
      return KeyAlgorithm::Rsa;
    case NID_X9_62_id_ecPublicKey:
    case NID_ecdsa_with_SHA1:
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384:
    case NID_ecdsa_with_SHA512:
      return KeyAlgorithm::Ecdsa;
    case NID_ED25519:
      return KeyAlgorithm::Ed25519;
    case NID_dsa:
    case NID_dsaWithSHA1:
    case NID_dsa_with_SHA256:
      return fail("DSA signatures are not supported");
    default:
      return fail("unsupported signature algorithm " + algorithmText(alg));
  }
}

bool keyMatches(KeyAlgorithm kind, const EVP_PKEY* key) {
  switch (kind) {
    case KeyAlgorithm::Rsa:
      return EVP_PKEY_is_a(key, "RSA");
    case KeyAlgorithm::Ecdsa:
      return EVP_PKEY_is_a(key, "EC");
    case KeyAlgorithm::Ed25519:
      return EVP_PKEY_is_a(key, "ED25519");
  }
  return false;
}

const ASN1_TYPE* firstValue(const CMS_SignerInfo* si, int nid) {
  const int loc = CMS_signed_get_attr_by_NID(si, nid, -1);
  if (loc < 0) return nullptr;
  return X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, loc), 0);
}

// The signed attributes as DER SET OF: tag 0x31, each attribute's DER, sorted by encoding.
Result<std::string> signedAttributesDer(const CMS_SignerInfo* si) {
  std::vector<std::string> encodings;
  const int count = CMS_signed_get_attr_count(si);
  for (int i = 0; i < count; ++i) {
    auto encoding = derEncoding(i2d_X509_ATTRIBUTE, CMS_signed_get_attr(si, i));
    if (!encoding) return fail(takeOpenSslErrorText("cannot encode signed attribute"));
    encodings.push_back(std::move(*encoding));
  }
  std::sort(encodings.begin(), encodings.end());
  std::size_t total = 0;
  for (const auto& e : encodings) total += e.size();
  std::string der(1, '\x31');
  if (total < 0x80) {
    der += static_cast<char>(total);
  } else {
    std::string lenBytes;
    for (std::size_t v = total; v != 0; v >>= 8)
      lenBytes.insert(lenBytes.begin(), static_cast<char>(v & 0xFF));
    der += static_cast<char>(0x80 | lenBytes.size());
    der += lenBytes;
  }
  for (const auto& e : encodings) der += e;
  return der;
}

Status checkPath(const SignerCheck& check, std::time_t validationTime) {
  X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  auto untrusted = check.intermediates->toStack();
  if (!ctx || X509_STORE_CTX_init(ctx.get(), check.roots->store(), check.signerCert,
                                  untrusted.get()) != 1) {
    return fail(takeOpenSslErrorText("cannot set up path validation"));
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // Every certificate of the root pool is a trust anchor, self-signed or not. No purpose is
  // set, so any extended key usage is accepted.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  X509_VERIFY_PARAM_set_time(param, validationTime);
  if (X509_verify_cert(ctx.get()) != 1) {
    const int err = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return fail(std::string("certificate path: ") + X509_verify_cert_error_string(err));
  }
  return {};
}

// Checks the signature over the signed attributes' DER, or over the content itself when
// signedAttributes is null.
Status checkSignature(const SignerCheck& check, const EVP_MD* md,
                      const std::string* signedAttributes) {
  X509_ALGOR* sigAlg = nullptr;
  CMS_SignerInfo_get0_algs(check.signerInfo, nullptr, nullptr, nullptr, &sigAlg);
  auto kind = signatureKindOf(sigAlg);
  if (!kind) return std::unexpected(kind.error());
  EVP_PKEY* key = X509_get0_pubkey(check.signerCert);
  if (key == nullptr || !keyMatches(*kind, key)) {
    return fail("the certificate's key does not fit signature algorithm " + algorithmText(sigAlg));
  }
  const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(check.signerInfo);
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  // Ed25519 signs the message itself, without a separate digest.
  const bool oneShot = *kind == KeyAlgorithm::Ed25519;
  const EVP_MD* verifyMd = oneShot ? nullptr : md;
  if (!ctx || sig == nullptr ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, verifyMd, nullptr, key) != 1) {
    return fail(takeOpenSslErrorText("cannot set up signature verification"));
  }
  const auto* sigBytes = ASN1_STRING_get0_data(sig);
  const auto sigLen = static_cast<std::size_t>(ASN1_STRING_length(sig));
  int ok = 0;
  if (signedAttributes != nullptr || oneShot) {
    std::string whole;
    if (signedAttributes == nullptr) {
      auto read = check.content->readAll(kWholeContentLimit);
      if (!read) return std::unexpected(read.error());
      whole = std::move(*read);
    }
    const std::string& message = signedAttributes != nullptr ? *signedAttributes : whole;
    ok = EVP_DigestVerify(ctx.get(), sigBytes, sigLen,
                          reinterpret_cast<const unsigned char*>(message.data()), message.size());
  } else {
    auto fed = check.content->forEachChunk([&](std::string_view piece) -> Status {
      if (EVP_DigestVerifyUpdate(ctx.get(), piece.data(), piece.size()) != 1) {
        return fail(takeOpenSslErrorText("signature verification failed"));
      }
      return {};
    });
    if (!fed) return fed;
    ok = EVP_DigestVerifyFinal(ctx.get(), sigBytes, sigLen);
  }
  ERR_clear_error();
  if (ok != 1) return fail("signature does not verify");
  return {};
}

}  // namespace

std::optional<Timestamp> signingTimeOf(const CMS_SignerInfo* si) {
  const ASN1_TYPE* value = firstValue(si, NID_pkcs9_signingTime);
  if (value == nullptr) return std::nullopt;
  const int type = ASN1_TYPE_get(value);
  if (type != V_ASN1_UTCTIME && type != V_ASN1_GENERALIZEDTIME) return std::nullopt;
  const ASN1_STRING* s = value->value.asn1_string;
  const std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                              static_cast<std::size_t>(ASN1_STRING_length(s)));
  return type == V_ASN1_UTCTIME ? parseUtcTime(text) : parseGeneralizedTime(text);
}

X509* findSignerCert(CMS_SignerInfo* si, const std::vector<X509*>& certs) {
  ASN1_OCTET_STRING* keyId = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  if (CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial) != 1 || issuer == nullptr ||
      serial == nullptr) {
    return nullptr;
  }
  const std::string issuerDer = derOf(issuer);
  for (X509* cert : certs) {
    if (ASN1_INTEGER_cmp(X509_get0_serialNumber(cert), serial) == 0 &&
        derOf(X509_get_issuer_name(cert)) == issuerDer) {
      return cert;
    }
  }
  return nullptr;
}

Status verifySigner(const SignerCheck& check) {
  if (check.signerCert == nullptr) return fail("signer certificate not found in the file");
  X509_ALGOR* digestAlg = nullptr;
  CMS_SignerInfo_get0_algs(check.signerInfo, nullptr, nullptr, &digestAlg, nullptr);
  auto md = digestOf(digestAlg);
  if (!md) return std::unexpected(md.error());

  std::time_t validationTime = std::chrono::system_clock::to_time_t(check.now);
  std::optional<std::string> attributesDer;
  if (CMS_signed_get_attr_count(check.signerInfo) > 0) {
    const ASN1_TYPE* messageDigest = firstValue(check.signerInfo, NID_pkcs9_messageDigest);
    if (messageDigest == nullptr || ASN1_TYPE_get(messageDigest) != V_ASN1_OCTET_STRING) {
      return fail("message digest attribute missing");
    }
    auto contentDigest = check.content->digest(*md);
    if (!contentDigest) return std::unexpected(contentDigest.error());
    const ASN1_OCTET_STRING* expected = messageDigest->value.octet_string;
    if (static_cast<std::size_t>(ASN1_STRING_length(expected)) != contentDigest->size() ||
        std::memcmp(ASN1_STRING_get0_data(expected), contentDigest->data(),
                    contentDigest->size()) != 0) {
      return fail("message digest does not match the content");
    }
    auto der = signedAttributesDer(check.signerInfo);
    if (!der) return std::unexpected(der.error());
    attributesDer = std::move(*der);

    if (auto signingTime = signingTimeOf(check.signerInfo)) {
      auto notBefore = timestampOf(X509_get0_notBefore(check.signerCert));
      auto notAfter = timestampOf(X509_get0_notAfter(check.signerCert));
      if (!notBefore || !notAfter) return fail("certificate validity cannot be read");
      if (signingTime->utc < notBefore->utc || signingTime->utc > notAfter->utc) {
        return fail("signing time outside the certificate's validity");
      }
      validationTime = signingTime->utc.time_since_epoch().count();
    }
  }

  if (auto st = checkPath(check, validationTime); !st) return st;
  return checkSignature(check, *md, attributesDer ? &*attributesDer : nullptr);
}

}  // namespace dokel::cmsverify
