#include "pkcs11/pkcs11_session.h"

#include <utility>

#include "core/api_error.h"
#include "pkcs11/login_failure.h"
#include "smartlog/smartlog.h"

namespace dokel::pkcs11 {

using apierror::ApiError;
using apierror::makeError;
namespace codes = apierror::codes;
namespace messages = apierror::messages;

TokenSession::TokenSession(TokenSession&& other) noexcept
    : lib_(std::move(other.lib_)),
      handle_(std::exchange(other.handle_, CK_INVALID_HANDLE)),
      slotId_(other.slotId_),
      loggedIn_(std::exchange(other.loggedIn_, false)),
      loggedInOnReader_(std::exchange(other.loggedInOnReader_, false)) {
  other.lib_.reset();
}

TokenSession& TokenSession::operator=(TokenSession&& other) noexcept {
  if (this != &other) {
    close();
    lib_ = std::move(other.lib_);
    other.lib_.reset();
    handle_ = std::exchange(other.handle_, CK_INVALID_HANDLE);
    slotId_ = other.slotId_;
    loggedIn_ = std::exchange(other.loggedIn_, false);
    loggedInOnReader_ = std::exchange(other.loggedInOnReader_, false);
  }
  return *this;
}

void TokenSession::close() {
  if (!lib_) return;
  Pkcs11Library lib = std::move(*lib_);
  lib_.reset();
  if (loggedIn_) {
    if (auto out = lib.module().logout(handle_); !out) {
      smartlog::warning(smartlog::kPkcs11, "kart çıkışı yapılamadı (logout)", out.error().text());
    }
  }
  if (auto closed = lib.module().closeSession(handle_); !closed) {
    smartlog::warning(smartlog::kPkcs11, "kart oturumu kapatılamadı", closed.error().text());
  }
}

Result<TokenSession> openTokenSession(const Pkcs11Library& library, CK_SLOT_ID slotId,
                                      std::string_view pin, const PinPadLogin* pinPad) {
  // Read-only: signing and reading need no write access to the card.
  auto handle = library.module().openSession(slotId, CKF_SERIAL_SESSION);
  if (!handle) {
    return std::unexpected(makeError(
        ApiError{codes::kSessionOpenFailed, messages::kSessionOpenFailed, {}}, handle.error()));
  }
  const bool onReader = pin.empty() && pinPad != nullptr;
  if (pin.empty() && !onReader) return TokenSession(library, *handle, false, slotId);

  // C_Login without a PIN blocks while the user types on the reader: tell them first.
  if (onReader && pinPad->onWait) pinPad->onWait();
  auto login = library.module().login(*handle, CKU_USER, pin);
  if (!login) {
    // The session must not stay half open, whatever the module answered.
    if (auto closed = library.module().closeSession(*handle); !closed) {
      smartlog::warning(smartlog::kPkcs11, "başarısız giriş sonrası oturum kapatılamadı",
                        closed.error().text());
    }
    return std::unexpected(loginRefusedError(library, slotId, login.error()));
  }
  return TokenSession(library, *handle, true, slotId, onReader);
}

}  // namespace dokel::pkcs11
