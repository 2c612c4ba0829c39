#include "pkcs11/pkcs11_signer.h"

#include <openssl/x509.h>

#include <optional>

#include "pkcs11/find_operation.h"
#include "pkcs11/pkcs11_error.h"

namespace dokel::pkcs11 {
namespace {

constexpr const char* kKeySearchFinalWarning = "anahtar arama sonlandırılamadı";
constexpr const char* kCertificateSearchFinalWarning = "sertifika arama sonlandırılamadı";

std::string toDer(X509* cert) {
  if (cert == nullptr) return {};
  int length = i2d_X509(cert, nullptr);
  if (length <= 0) return {};
  std::string der(static_cast<std::size_t>(length), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_X509(cert, &out) != length) return {};
  return der;
}

// The CKA_ID of the certificate object on the card whose value is cert, if it has a non-empty
// one. Any failure just means "unknown".
std::optional<std::string> certificateObjectId(const std::shared_ptr<pkcs11Module>& module,
                                               CK_SESSION_HANDLE session, X509* cert) {
  std::string der = toDer(cert);
  if (der.empty()) return std::nullopt;
  auto object = findFirstObject(
      module, session, {ulongAttribute(CKA_CLASS, CKO_CERTIFICATE), bytesAttribute(CKA_VALUE, der)},
      kCertificateSearchFinalWarning);
  if (!object || !*object) return std::nullopt;
  auto id = module->GetAttributeValue(session, **object, {requestAttribute(CKA_ID)});
  if (!id || id->empty() || id->front().Value.empty()) return std::nullopt;
  return id->front().Value;
}

}  // namespace

const std::map<HashAlgorithm, std::string>& digestInfoPrefixes() {
  static const std::map<HashAlgorithm, std::string> prefixes{
      {HashAlgorithm::Sha256,
       std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20",
                   19)},
      {HashAlgorithm::Sha1,
       std::string("\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14", 15)},
  };
  return prefixes;
}

EVP_PKEY* Pkcs11Signer::Public() const {
  return cert_ ? X509_get0_pubkey(cert_.get()) : nullptr;
}

Result<std::string> Pkcs11Signer::Sign(std::string_view digest, HashAlgorithm hash) {
  if (auto started = module_->SignInit(session_, Mechanism{CKM_RSA_PKCS, {}}, keyObj_); !started) {
    return std::unexpected(makeError(
        Pkcs11Error{codes::kSignInitFailed, messages::kSignInitFailed, {}}, started.error()));
  }
  std::string toSign;
  const auto& prefixes = digestInfoPrefixes();
  if (auto prefix = prefixes.find(hash); prefix != prefixes.end()) toSign = prefix->second;
  toSign.append(digest);
  auto signature = module_->Sign(session_, toSign);
  if (!signature) {
    return std::unexpected(
        makeError(Pkcs11Error{codes::kSignFailed, messages::kSignFailed, {}}, signature.error()));
  }
  return signature;
}

Result<Pkcs11Signer> NewPkcs11Signer(const TokenSession& session, CertPtr certificate) {
  const Pkcs11Library* library = session.lib();
  if (library == nullptr) {
    return std::unexpected(
        makeError(Pkcs11Error{codes::kFindInitFailed, messages::kKeyFindInitFailed, {}},
                  Error("session closed")));
  }
  const auto& module = library->ctx();
  const CK_SESSION_HANDLE handle = session.handle();

  // A card may hold several keys (signing and authentication, say). A signature made with a key
  // that does not belong to the certificate would be rejected by every verifier, so the key with
  // the certificate's CKA_ID is preferred.
  if (auto certId = certificateObjectId(module, handle, certificate.get())) {
    auto matching = findFirstObject(
        module, handle,
        {ulongAttribute(CKA_CLASS, CKO_PRIVATE_KEY), bytesAttribute(CKA_ID, *certId)},
        kKeySearchFinalWarning);
    if (matching && *matching) {
      return Pkcs11Signer(module, handle, **matching, std::move(certificate));
    }
  }

  auto first = findFirstObject(module, handle, {ulongAttribute(CKA_CLASS, CKO_PRIVATE_KEY)},
                               kKeySearchFinalWarning);
  if (!first) {
    return std::unexpected(makeError(
        Pkcs11Error{codes::kFindInitFailed, messages::kKeyFindInitFailed, {}}, first.error()));
  }
  if (!*first) return std::unexpected(makeError(codes::kNoPrivateKey, messages::kNoPrivateKey));
  return Pkcs11Signer(module, handle, **first, std::move(certificate));
}

}  // namespace dokel::pkcs11
