#pragma once

// A signer backed by the card's private key. The mechanism follows the certificate's key type:
// CKM_RSA_PKCS over the DigestInfo for RSA, CKM_ECDSA over the bare digest for EC keys (the
// card's raw r || s returned as the DER ECDSA-Sig-Value), CKM_EDDSA over the message for Ed25519.

#include "pkcs11/cryptoki.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/digest_signer.h"
#include "core/openssl_ptr.h"
#include "pkcs11/pkcs11_library.h"
#include "pkcs11/pkcs11_module.h"
#include "pkcs11/pkcs11_session.h"

namespace dokel::pkcs11 {

// Hash -> DER prefix of the PKCS#1 DigestInfo (RFC 8017, 9.2 note 1); SHA-256 and SHA-1 only.
const std::map<HashAlgorithm, std::string>& digestInfoPrefixes();

// A key with CKA_ALWAYS_AUTHENTICATE wants the PIN again for every signature: a context-specific
// login right after each C_SignInit (qualified-signature keys of many cards work so).
struct SignatureLogin {
  Pkcs11Library library;
  CK_SLOT_ID slotId = 0;
  // The request's PIN in the request's own buffer, which outlives the signer; empty: the PIN is
  // typed on the reader's keypad.
  std::string_view pin;
  // Called before a login that waits for the reader's keypad.
  std::function<void()> onPinPadWait;
};

// Valid while the session it was made on is open; afterwards Sign fails.
class Pkcs11Signer final : public DigestSigner {
 public:
  Pkcs11Signer(std::shared_ptr<Pkcs11Module> module, CK_SESSION_HANDLE session,
               CK_OBJECT_HANDLE keyObj, CertPtr cert)
      : module_(std::move(module)), session_(session), keyObj_(keyObj), cert_(std::move(cert)) {}

  // The certificate's public key (owned by the certificate).
  EVP_PKEY* publicKey() const override;
  // C_SignInit and C_Sign, issued anew on every call. RSA: the DigestInfo prefix of hash followed
  // by digest (the digest alone for a hash without a prefix). EC: digest as it is. Ed25519: digest
  // is the message itself and hash must be None. Errors: sign_init_failed (also for a key type
  // the card layer cannot use), sign_failed (also for a raw ECDSA value of the wrong size); for a
  // key that asks for the PIN at every signature, the refused login's pin_incorrect (with the PIN
  // status) or no_token.
  Result<std::string> sign(std::string_view digest, HashAlgorithm hash) override;

  // From now on every signature logs in for the key first (CKU_CONTEXT_SPECIFIC).
  void requireSignatureLogin(SignatureLogin login) { signatureLogin_ = std::move(login); }
  bool requiresSignatureLogin() const { return signatureLogin_.has_value(); }

  CK_SESSION_HANDLE session() const { return session_; }
  CK_OBJECT_HANDLE keyObj() const { return keyObj_; }
  const CertPtr& cert() const { return cert_; }

 private:
  std::shared_ptr<Pkcs11Module> module_;
  CK_SESSION_HANDLE session_;
  CK_OBJECT_HANDLE keyObj_;
  CertPtr cert_;
  std::optional<SignatureLogin> signatureLogin_;
};

// Finds the private key for certificate on the session's card: the key whose CKA_ID equals that
// of the certificate object; when no key matches (or the certificate carries no CKA_ID), the
// first private key the token lists. A key with CKA_ALWAYS_AUTHENTICATE gets its signature login
// made with pin (the session's slot and module; onPinPadWait when the session was logged in on
// the reader). Errors: find_init_failed, no_private_key.
Result<Pkcs11Signer> newPkcs11Signer(const TokenSession& session, CertPtr certificate,
                                     std::string_view pin = {},
                                     std::function<void()> onPinPadWait = {});

// Whether the key object carries CKA_ALWAYS_AUTHENTICATE true; unreadable counts as false.
bool keyAlwaysAuthenticates(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key);

}  // namespace dokel::pkcs11
