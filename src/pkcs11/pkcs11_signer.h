#pragma once

// A signer backed by the card's private key. The mechanism follows the certificate's key type:
// CKM_RSA_PKCS over the DigestInfo for RSA, CKM_ECDSA over the bare digest for EC keys (the
// card's raw r || s returned as the DER ECDSA-Sig-Value), CKM_EDDSA over the message for Ed25519.

#include "pkcs11/cryptoki.h"

#include <map>
#include <memory>
#include <string>

#include "core/digest_signer.h"
#include "core/openssl_ptr.h"
#include "pkcs11/pkcs11_module.h"
#include "pkcs11/pkcs11_session.h"

namespace dokel::pkcs11 {

// Hash -> DER prefix of the PKCS#1 DigestInfo (RFC 8017, 9.2 note 1); SHA-256 and SHA-1 only.
const std::map<HashAlgorithm, std::string>& digestInfoPrefixes();

// Valid while the session it was made on is open; afterwards Sign fails.
class Pkcs11Signer final : public DigestSigner {
 public:
  Pkcs11Signer(std::shared_ptr<Pkcs11Module> module, CK_SESSION_HANDLE session,
               CK_OBJECT_HANDLE keyObj, CertPtr cert)
      : module_(std::move(module)), session_(session), keyObj_(keyObj), cert_(std::move(cert)) {}

  // The certificate's public key (owned by the certificate).
  EVP_PKEY* Public() const override;
  // C_SignInit and C_Sign, issued anew on every call. RSA: the DigestInfo prefix of hash followed
  // by digest (the digest alone for a hash without a prefix). EC: digest as it is. Ed25519: digest
  // is the message itself and hash must be None. Errors: sign_init_failed (also for a key type
  // the card layer cannot use), sign_failed (also for a raw ECDSA value of the wrong size).
  Result<std::string> Sign(std::string_view digest, HashAlgorithm hash) override;

  CK_SESSION_HANDLE session() const { return session_; }
  CK_OBJECT_HANDLE keyObj() const { return keyObj_; }
  const CertPtr& cert() const { return cert_; }

 private:
  std::shared_ptr<Pkcs11Module> module_;
  CK_SESSION_HANDLE session_;
  CK_OBJECT_HANDLE keyObj_;
  CertPtr cert_;
};

// Finds the private key for certificate on the session's card: the key whose CKA_ID equals that
// of the certificate object; when no key matches (or the certificate carries no CKA_ID), the
// first private key the token lists. Errors: find_init_failed, no_private_key.
Result<Pkcs11Signer> NewPkcs11Signer(const TokenSession& session, CertPtr certificate);

}  // namespace dokel::pkcs11
