#pragma once

// The coded errors of the signature-file layer. The record travels as the payload of a
// dokel::Error whose text is the Turkish message; the signing orchestration finds it anywhere
// in a chain of causes and answers with its code and message.

#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel::cades {

struct Error {
  std::string Code;
  std::string Message;
};

inline constexpr std::string_view kInvalidExistingSgn = "invalid_existing_sgn";
inline constexpr std::string_view kContentMismatch = "content_mismatch";

// The existing signature file cannot be taken apart. detail (internal, e.g. "not signedData")
// stays attached as the cause for diagnostics; the text is the user's message only.
dokel::Error invalidExistingSgn(dokel::Error detail);
// An existing signer's message digest does not match the content about to be signed.
dokel::Error contentMismatch();

// The coded record anywhere in err's chain, or nullptr.
inline const Error* findCodedError(const dokel::Error& err) {
  return err.find<Error>();
}

}  // namespace dokel::cades
