#pragma once

// The two user-facing failures of the signature-file layer. Both are the API's coded error: a
// ApiError travelling as the payload of an Error whose text is the Turkish message, found by
// the signing orchestration and the API anywhere in a chain of causes.

#include "core/error.h"

namespace dokel::cades {

// The existing signature file cannot be taken apart (invalid_existing_sgn). detail (internal,
// e.g. "not signedData") stays attached as the cause for diagnostics; the text is the user's
// message only.
Error invalidExistingSgn(Error detail);
// An existing signer's message digest does not match the content about to be signed
// (content_mismatch).
Error contentMismatch();

}  // namespace dokel::cades
