#include "pkcs11/pkcs11_session.h"

#include <utility>

#include "core/api_error.h"
#include "pkcs11/pkcs11_pin.h"
#include "smartlog/smartlog.h"

namespace dokel::pkcs11 {

using apierror::ApiError;
using apierror::makeError;
namespace codes = apierror::codes;
namespace messages = apierror::messages;

TokenSession::TokenSession(TokenSession&& other) noexcept
    : lib_(std::move(other.lib_)),
      handle_(std::exchange(other.handle_, CK_INVALID_HANDLE)),
      loggedIn_(std::exchange(other.loggedIn_, false)) {
  other.lib_.reset();
}

TokenSession& TokenSession::operator=(TokenSession&& other) noexcept {
  if (this != &other) {
    Close();
    lib_ = std::move(other.lib_);
    other.lib_.reset();
    handle_ = std::exchange(other.handle_, CK_INVALID_HANDLE);
    loggedIn_ = std::exchange(other.loggedIn_, false);
  }
  return *this;
}

void TokenSession::Close() {
  if (!lib_) return;
  Pkcs11Library lib = std::move(*lib_);
  lib_.reset();
  if (loggedIn_) {
    if (auto out = lib.module().Logout(handle_); !out) {
      smartlog::warning(smartlog::kPkcs11, "kart çıkışı yapılamadı (logout)", out.error().text());
    }
  }
  if (auto closed = lib.module().CloseSession(handle_); !closed) {
    smartlog::warning(smartlog::kPkcs11, "kart oturumu kapatılamadı", closed.error().text());
  }
}

Result<TokenSession> OpenTokenSession(const Pkcs11Library& library, CK_SLOT_ID slotId,
                                      std::string_view pin) {
  // Read-only: signing and reading need no write access to the card.
  auto handle = library.module().OpenSession(slotId, CKF_SERIAL_SESSION);
  if (!handle) {
    return std::unexpected(makeError(
        ApiError{codes::kSessionOpenFailed, messages::kSessionOpenFailed, {}}, handle.error()));
  }
  if (pin.empty()) return TokenSession(library, *handle, false);

  auto login = library.module().Login(*handle, CKU_USER, pin);
  if (!login) {
    // Whatever the module answered, the user is told the PIN was refused; the session must not
    // stay half open.
    if (auto closed = library.module().CloseSession(*handle); !closed) {
      smartlog::warning(smartlog::kPkcs11, "başarısız giriş sonrası oturum kapatılamadı",
                        closed.error().text());
    }
    std::string status = pinStatusAfterLogin(library, slotId, login.error());
    return std::unexpected(pinIncorrectError(status, login.error()));
  }
  return TokenSession(library, *handle, true);
}

}  // namespace dokel::pkcs11
