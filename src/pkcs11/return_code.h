#pragma once

// A failing CK_RV as it travels through the program: an Error whose payload is the numeric code
// and whose text is "pkcs11: 0x<CODE>: <CKR_ name>".

#include "pkcs11/cryptoki.h"

#include <optional>
#include <string>

#include "core/error.h"

namespace dokel::pkcs11 {

struct ReturnCode {
  CK_RV Value = CKR_OK;
};

// The name PKCS#11 2.40 gives rv ("CKR_PIN_LOCKED"), or "" for a value it does not name.
std::string returnCodeName(CK_RV rv);

// "pkcs11: 0xA4: CKR_PIN_LOCKED", carrying rv as a ReturnCode payload.
Error returnCodeError(CK_RV rv);

// The CK_RV carried anywhere in err's chain, if any.
std::optional<CK_RV> returnCodeOf(const Error& err);

}  // namespace dokel::pkcs11
