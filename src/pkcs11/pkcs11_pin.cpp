#include "pkcs11/pkcs11_pin.h"

#include "core/api_error.h"
#include "pkcs11/pkcs11_library.h"
#include "pkcs11/return_code.h"

namespace dokel::pkcs11 {

using apierror::ApiError;
using apierror::makeError;
namespace codes = apierror::codes;

const std::map<std::string, std::string>& pinStatusMessages() {
  static const std::map<std::string, std::string> messages{
      {kPinStatusNone, "Hatalı PIN."},
      {kPinStatusCountLow,
       "Hatalı PIN. Deneme hakkınız azaldı; kartınızın kilitlenmemesi için PIN'inizi dikkatle "
       "girin."},
      {kPinStatusFinalTry,
       "Hatalı PIN. Son deneme hakkınız kaldı: bir kez daha yanlış girilirse kartınız kilitlenir."},
      {kPinStatusLocked,
       "PIN kilitlendi. Kilidi PUK kodunuzla açabilir ya da sertifika sağlayıcınıza "
       "başvurabilirsiniz."},
  };
  return messages;
}

Error pinIncorrectError(const std::string& status, Error loginError) {
  const auto& table = pinStatusMessages();
  auto it = table.find(status);
  const std::string& message = it != table.end() ? it->second : table.at(kPinStatusNone);
  return makeError(ApiError{codes::kPinIncorrect, message, status}, std::move(loginError));
}

std::string pinStatusAfterLogin(const Pkcs11Library& library, CK_SLOT_ID slotId,
                                const Error& loginError) {
  if (returnCodeOf(loginError) == CKR_PIN_LOCKED) return kPinStatusLocked;
  auto token = library.module().getTokenInfo(slotId);
  if (!token) return kPinStatusNone;
  // Most severe first: a token may set several of these at once.
  if (token->Flags & CKF_USER_PIN_LOCKED) return kPinStatusLocked;
  if (token->Flags & CKF_USER_PIN_FINAL_TRY) return kPinStatusFinalTry;
  if (token->Flags & CKF_USER_PIN_COUNT_LOW) return kPinStatusCountLow;
  return kPinStatusNone;
}

}  // namespace dokel::pkcs11
