#pragma once

// What a refused C_Login tells the user. Most refusals are about the PIN; a few say that the card
// (or its session) is no longer there, and a user told "wrong PIN" for a pulled card would type
// the PIN again and again, or fear for the card's retry counter, for nothing.

#include "pkcs11/cryptoki.h"

#include "core/error.h"

namespace dokel::pkcs11 {

class Pkcs11Library;

// C_Login answers that mean the card or its session has gone, not that the PIN was wrong.
bool isCardGoneLoginFailure(CK_RV rv);

// The error of a refused login on slotId: no_token ("Bu slot için kart okuyucu bulunamadı.")
// when the card has gone, otherwise pin_incorrect with the PIN status. The session the login was
// tried on must already be closed when it was a user login (the PIN status may ask the token).
Error loginRefusedError(const Pkcs11Library& library, CK_SLOT_ID slotId, Error loginError);

}  // namespace dokel::pkcs11
