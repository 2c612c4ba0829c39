#include "pkcs11/login_failure.h"

#include <utility>

#include "core/api_error.h"
#include "pkcs11/pkcs11_pin.h"
#include "pkcs11/return_code.h"

namespace dokel::pkcs11 {

bool isCardGoneLoginFailure(CK_RV rv) {
  switch (rv) {
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_DEVICE_ERROR:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_TOKEN_NOT_RECOGNIZED:
      return true;
    default:
      return false;
  }
}

Error loginRefusedError(const Pkcs11Library& library, CK_SLOT_ID slotId, Error loginError) {
  if (auto rv = returnCodeOf(loginError); rv && isCardGoneLoginFailure(*rv)) {
    return apierror::makeError(
        apierror::ApiError{apierror::codes::kNoToken, apierror::messages::kNoToken, {}},
        std::move(loginError));
  }
  std::string status = pinStatusAfterLogin(library, slotId, loginError);
  return pinIncorrectError(status, std::move(loginError));
}

}  // namespace dokel::pkcs11
