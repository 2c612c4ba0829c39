#pragma once

// The API's coded error. The card layer, the CMS layer, the signing orchestration and the
// request decoders raise it; the HTTP layer turns it into the JSON error body and a status. It
// lives below all of them so that none has to include another for it.

#include <string>
#include <string_view>
#include <utility>

#include "core/api_error_codes.h"
#include "core/error.h"

namespace dokel::apierror {

// snake_case code, Turkish message, PIN status ("count_low", "final_try", "locked" or empty).
// It travels as the payload of an Error.
struct ApiError {
  std::string Code;
  std::string Message;
  std::string PinStatus;
};

// An Error whose text is the message alone and whose payload is the record.
inline Error makeError(ApiError record) {
  std::string text = record.Message;
  return Error::withPayload(std::move(text), std::move(record));
}
// The same, keeping a lower-level error (a CK_RV, a loader or parser message) as the cause for
// diagnostics; the text is still the message alone.
inline Error makeError(ApiError record, Error cause) {
  std::string text = record.Message;
  return Error::withPayload(std::move(text), std::move(record), std::move(cause));
}
inline Error makeError(std::string code, std::string message) {
  return makeError(ApiError{std::move(code), std::move(message), {}});
}

// The ApiError carried by err or any of its causes; nullptr when there is none.
inline const ApiError* findApiError(const Error& err) {
  return err.find<ApiError>();
}

// The HTTP status of a code, from the table in api_error_codes.h; 500 for a code it does not
// list.
int httpStatus(std::string_view code);

}  // namespace dokel::apierror
