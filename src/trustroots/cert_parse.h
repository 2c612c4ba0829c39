#pragma once

// Certificate decoding shared by the deposit and the extra certificate directories.

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/openssl_ptr.h"

namespace dokel::trustroots {

// Standard Base64 with padding; CR and LF are skipped, any other character outside the
// alphabet is an error.
Result<std::string> decodeDepoBase64(std::string_view text);

// The deposit's "mValue" text: Base64 decode ("decode: ...") then parse ("parse: ...").
Result<X509Ptr> parseBase64Cert(std::string_view value);

// A certificate file: the first PEM block when the file holds one, otherwise the bytes as DER.
Result<X509Ptr> parseCertFile(std::string_view bytes);

}  // namespace dokel::trustroots
