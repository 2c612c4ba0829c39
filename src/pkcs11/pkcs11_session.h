#pragma once

// An open session on one slot of a loaded module, logged in when a PIN was given.

#include "pkcs11/cryptoki.h"

#include <functional>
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
  TokenSession(Pkcs11Library lib, CK_SESSION_HANDLE handle, bool loggedIn, CK_SLOT_ID slotId = 0,
               bool loggedInOnReader = false)
      : lib_(std::move(lib)),
        handle_(handle),
        slotId_(slotId),
        loggedIn_(loggedIn),
        loggedInOnReader_(loggedInOnReader) {}

  TokenSession(TokenSession&& other) noexcept;
  TokenSession& operator=(TokenSession&& other) noexcept;
  TokenSession(const TokenSession&) = delete;
  TokenSession& operator=(const TokenSession&) = delete;
  ~TokenSession() { close(); }

  // Logs out (when logged in) and closes the session; failures are logged as warnings. A closed
  // session may be closed again: nothing happens.
  void close();

  // The certificate the token lists first (CKO_CERTIFICATE, CKC_X_509), parsed; it keeps the
  // card's CKA_VALUE bytes, which certificateDer (core/certificate_der.h) returns.
  Result<CertPtr> readFirstCertificate() const;
  // The card's own certificate. A card may list several (a CA's, an authentication and a
  // signature certificate): the card's is the first listed one for which the card keeps a key
  // under the same CKA_ID (a private key, or its public half, which is visible before login as
  // well), preferring one whose key usage has nonRepudiation. When none pairs with a key (no IDs
  // to pair by, or no key visible before login), the same preference among the certificates that
  // are not a CA's, and failing that the first listed, as for a card that holds one certificate.
  // Every reader of the card's certificate (certificate read, signing, card watcher) takes this
  // one, so they never disagree. Errors as readFirstCertificate's.
  Result<CertPtr> readCardCertificate() const;

  bool isOpen() const { return lib_.has_value(); }
  bool loggedIn() const { return loggedIn_; }
  // The PIN was typed on the reader's own keypad (the request brought none).
  bool loggedInOnReader() const { return loggedInOnReader_; }
  CK_SESSION_HANDLE handle() const { return handle_; }
  CK_SLOT_ID slotId() const { return slotId_; }
  // The module the session belongs to; null once closed.
  const Pkcs11Library* lib() const { return lib_ ? &*lib_ : nullptr; }

 private:
  std::optional<Pkcs11Library> lib_;
  CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
  CK_SLOT_ID slotId_ = 0;
  bool loggedIn_ = false;
  bool loggedInOnReader_ = false;
};

// A token whose reader has a keypad of its own (CKF_PROTECTED_AUTHENTICATION_PATH): the PIN is
// typed there, and C_Login with no PIN waits until the user has done so.
struct PinPadLogin {
  // Called just before such a C_Login starts waiting, so that the user learns where to type.
  std::function<void()> onWait;
};

// Opens a read-only serial session on slotId and, when pin is not empty, logs in as the user.
// pinPad is given for a token that takes its PIN on the reader: then an empty pin logs in through
// the reader (a pin that is given is still sent, for readers that take either). A refused login
// closes the session first and becomes pin_incorrect with the PIN status, or no_token when the
// module says the card has gone. pin is only read: it is passed to the module in the caller's
// buffer and never copied.
Result<TokenSession> openTokenSession(const Pkcs11Library& library, CK_SLOT_ID slotId,
                                      std::string_view pin, const PinPadLogin* pinPad = nullptr);

}  // namespace dokel::pkcs11
