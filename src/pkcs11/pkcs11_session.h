#pragma once

// An open session on one slot of a loaded module, logged in when a PIN was given.

#include "pkcs11/cryptoki.h"

#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/openssl_ptr.h"
#include "pkcs11/pkcs11_library.h"

namespace dokel::pkcs11 {

class TokenSession {
 public:
  // A closed session.
  TokenSession() = default;
  TokenSession(Pkcs11Library lib, CK_SESSION_HANDLE handle, bool loggedIn)
      : lib_(std::move(lib)), handle_(handle), loggedIn_(loggedIn) {}

  TokenSession(TokenSession&& other) noexcept;
  TokenSession& operator=(TokenSession&& other) noexcept;
  TokenSession(const TokenSession&) = delete;
  TokenSession& operator=(const TokenSession&) = delete;
  ~TokenSession() { Close(); }

  // Logs out (when logged in) and closes the session; failures are logged as warnings. A closed
  // session may be closed again: nothing happens.
  void Close();

  // The certificate the token lists first (CKO_CERTIFICATE, CKC_X_509), parsed; it keeps the
  // card's CKA_VALUE bytes, which certificateDer (core/certificate_der.h) returns.
  Result<CertPtr> ReadFirstCertificate() const;

  bool isOpen() const { return lib_.has_value(); }
  bool loggedIn() const { return loggedIn_; }
  CK_SESSION_HANDLE handle() const { return handle_; }
  // The module the session belongs to; null once closed.
  const Pkcs11Library* lib() const { return lib_ ? &*lib_ : nullptr; }

 private:
  std::optional<Pkcs11Library> lib_;
  CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
  bool loggedIn_ = false;
};

// Opens a read-only serial session on slotId and, when pin is not empty, logs in as the user.
// Every refused login becomes pin_incorrect (with the PIN status) after the session is closed.
// pin is only read: it is passed to the module in the caller's buffer and never copied.
Result<TokenSession> OpenTokenSession(const Pkcs11Library& library, CK_SLOT_ID slotId,
                                      std::string_view pin);

}  // namespace dokel::pkcs11
