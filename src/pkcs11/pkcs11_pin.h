#pragma once

// PIN status after a refused login, and the user's messages for each status.

#include "pkcs11/cryptoki.h"

#include <map>
#include <string>

#include "core/error.h"

namespace dokel::pkcs11 {

class Pkcs11Library;

inline constexpr const char* kPinStatusNone = "";
inline constexpr const char* kPinStatusCountLow = "count_low";
inline constexpr const char* kPinStatusFinalTry = "final_try";
inline constexpr const char* kPinStatusLocked = "locked";

// PIN status word -> the message of a pin_incorrect error.
const std::map<std::string, std::string>& pinStatusMessages();

// The pin_incorrect error for status (an unknown status gets the plain message).
Error pinIncorrectError(const std::string& status, Error loginError);

// How close the card is to locking after a refused login; the failed session is already closed.
// CKR_PIN_LOCKED from C_Login decides without asking the token; otherwise the token flags do.
std::string pinStatusAfterLogin(const Pkcs11Library& library, CK_SLOT_ID slotId,
                                const Error& loginError);

}  // namespace dokel::pkcs11
