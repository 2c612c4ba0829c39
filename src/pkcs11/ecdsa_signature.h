#pragma once

// A card's CKM_ECDSA result is the raw pair r || s, each half as long as the curve order; CMS
// carries the DER ECDSA-Sig-Value, SEQUENCE { r INTEGER, s INTEGER } (RFC 5753, RFC 3279).

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel::pkcs11 {

// raw must be exactly 2 * orderBytes long with neither half zero; anything else is an error
// (the caller reports the card's signature as unusable).
Result<std::string> ecdsaDerFromRaw(std::string_view raw, std::size_t orderBytes);

}  // namespace dokel::pkcs11
