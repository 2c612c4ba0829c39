#include "pkcs11/pkcs11_signer.h"

#include <openssl/x509.h>

#include <optional>

#include "core/api_error.h"
#include "core/certificate_der.h"
#include "pkcs11/ecdsa_signature.h"
#include "pkcs11/find_operation.h"
#include "pkcs11/login_failure.h"

namespace dokel::pkcs11 {

using apierror::ApiError;
using apierror::makeError;
namespace codes = apierror::codes;
namespace messages = apierror::messages;
namespace {

constexpr const char* kKeySearchFinalWarning = "anahtar arama sonlandırılamadı";
constexpr const char* kCertificateSearchFinalWarning = "sertifika arama sonlandırılamadı";

// The CKA_ID of the certificate object on the card whose value is cert, if it has a non-empty
// one. Any failure just means "unknown".
std::optional<std::string> certificateObjectId(const std::shared_ptr<Pkcs11Module>& module,
                                               CK_SESSION_HANDLE session, X509* cert) {
  auto der = certificateDer(cert);
  if (!der) return std::nullopt;
  auto object =
      findFirstObject(module, session,
                      {ulongAttribute(CKA_CLASS, CKO_CERTIFICATE), bytesAttribute(CKA_VALUE, *der)},
                      kCertificateSearchFinalWarning);
  if (!object || !*object) return std::nullopt;
  auto id = module->getAttributeValue(session, **object, {requestAttribute(CKA_ID)});
  if (!id || id->empty() || id->front().Value.empty()) return std::nullopt;
  return id->front().Value;
}

// What the card is asked for, chosen from the certificate's key type so that the mechanism always
// matches the signature algorithm the CMS layer writes for the same key.
struct CardSigning {
  CK_MECHANISM_TYPE mechanism = CKM_RSA_PKCS;
  std::string input;                // the bytes handed to C_Sign
  std::size_t ecdsaOrderBytes = 0;  // CKM_ECDSA: the card answers r || s, each this long
};

Result<CardSigning> cardSigningFor(const EVP_PKEY* key, std::string_view digest,
                                   HashAlgorithm hash) {
  if (key == nullptr) return fail("no public key");
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: {
      // The card adds the PKCS#1 v1.5 padding; the DigestInfo naming the hash is ours to add.
      CardSigning signing{CKM_RSA_PKCS, {}, 0};
      const auto& prefixes = digestInfoPrefixes();
      if (auto prefix = prefixes.find(hash); prefix != prefixes.end()) {
        signing.input = prefix->second;
      }
      signing.input.append(digest);
      return signing;
    }
    case EVP_PKEY_EC: {
      // Raw ECDSA over the digest itself; no DigestInfo.
      const int orderBits = EVP_PKEY_get_bits(key);
      if (orderBits <= 0) return fail("ec key without a known curve order");
      return CardSigning{CKM_ECDSA, std::string(digest),
                         (static_cast<std::size_t>(orderBits) + 7) / 8};
    }
    case EVP_PKEY_ED25519:
      // Pure EdDSA hashes the message on the card; a digest would be signed as if it were one.
      if (hash != HashAlgorithm::None) return fail("Ed25519 signs the message, not a digest");
      return CardSigning{CKM_EDDSA, std::string(digest), 0};
    default:
      break;
  }
  const char* name = EVP_PKEY_get0_type_name(key);
  return fail(std::string("unsupported key type ") + (name != nullptr ? name : "unknown"));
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

EVP_PKEY* Pkcs11Signer::publicKey() const {
  return cert_ ? X509_get0_pubkey(cert_.get()) : nullptr;
}

Result<std::string> Pkcs11Signer::sign(std::string_view digest, HashAlgorithm hash) {
  // Decided before C_SignInit: a started operation would stay open on the card if we gave up.
  auto signing = cardSigningFor(publicKey(), digest, hash);
  if (!signing) {
    return std::unexpected(makeError(
        ApiError{codes::kSignInitFailed, messages::kSignInitFailed, {}}, signing.error()));
  }
  if (auto started = module_->signInit(session_, Mechanism{signing->mechanism, {}}, keyObj_);
      !started) {
    return std::unexpected(makeError(
        ApiError{codes::kSignInitFailed, messages::kSignInitFailed, {}}, started.error()));
  }
  if (signatureLogin_) {
    // The key is unlocked for this one operation. After a refusal the started operation is
    // left as it is: the caller closes the session (or gives up the batch), which ends it, and
    // a C_Sign just to end it could make the card count another try.
    if (signatureLogin_->pin.empty() && signatureLogin_->onPinPadWait) {
      signatureLogin_->onPinPadWait();
    }
    if (auto login = module_->login(session_, CKU_CONTEXT_SPECIFIC, signatureLogin_->pin); !login) {
      return std::unexpected(
          loginRefusedError(signatureLogin_->library, signatureLogin_->slotId, login.error()));
    }
  }
  auto signature = module_->sign(session_, signing->input);
  if (!signature) {
    return std::unexpected(
        makeError(ApiError{codes::kSignFailed, messages::kSignFailed, {}}, signature.error()));
  }
  if (signing->mechanism != CKM_ECDSA) return signature;
  auto der = ecdsaDerFromRaw(*signature, signing->ecdsaOrderBytes);
  if (!der) {
    return std::unexpected(
        makeError(ApiError{codes::kSignFailed, messages::kSignFailed, {}}, der.error()));
  }
  return der;
}

bool keyAlwaysAuthenticates(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
  auto value = module.getAttributeValue(session, key, {requestAttribute(CKA_ALWAYS_AUTHENTICATE)});
  if (!value || value->empty() || value->front().Value.empty()) return false;
  return value->front().Value.front() != CK_FALSE;
}

namespace {

// The signer for key, told to log in for every signature when the key asks for it.
Pkcs11Signer makeSigner(const TokenSession& session, CK_OBJECT_HANDLE key, CertPtr certificate,
                        std::string_view pin, std::function<void()> onPinPadWait) {
  const Pkcs11Library& library = *session.lib();
  Pkcs11Signer signer(library.ctx(), session.handle(), key, std::move(certificate));
  if (keyAlwaysAuthenticates(library.module(), session.handle(), key)) {
    signer.requireSignatureLogin(SignatureLogin{
        library, session.slotId(), pin,
        session.loggedInOnReader() ? std::move(onPinPadWait) : std::function<void()>{}});
  }
  return signer;
}

}  // namespace

Result<Pkcs11Signer> newPkcs11Signer(const TokenSession& session, CertPtr certificate,
                                     std::string_view pin, std::function<void()> onPinPadWait) {
  const Pkcs11Library* library = session.lib();
  if (library == nullptr) {
    return std::unexpected(
        makeError(ApiError{codes::kFindInitFailed, messages::kKeyFindInitFailed, {}},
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
      return makeSigner(session, **matching, std::move(certificate), pin, std::move(onPinPadWait));
    }
  }

  auto first = findFirstObject(module, handle, {ulongAttribute(CKA_CLASS, CKO_PRIVATE_KEY)},
                               kKeySearchFinalWarning);
  if (!first) {
    return std::unexpected(makeError(
        ApiError{codes::kFindInitFailed, messages::kKeyFindInitFailed, {}}, first.error()));
  }
  if (!*first) return std::unexpected(makeError(codes::kNoPrivateKey, messages::kNoPrivateKey));
  return makeSigner(session, **first, std::move(certificate), pin, std::move(onPinPadWait));
}

}  // namespace dokel::pkcs11
