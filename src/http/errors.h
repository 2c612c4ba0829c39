#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/request_context.h"
#include "pkcs11/pkcs11_error.h"

namespace dokel::http {

// The API's JSON error body: the members in name order ("code", "message", "pinStatus"),
// Content-Type "application/json", a line feed after the object.
void writeErrorBody(RequestContext& ctx, int status,
                    const std::map<std::string, std::string>& members);

// HTTP status for a card-layer error code: no_token 404, pin_incorrect 401, no_certificate 404,
// content_mismatch 409, library_load_failed 503, invalid_existing_sgn 400, anything else 500.
int pkcs11ErrorStatus(std::string_view code);

// The error body for a Pkcs11Error; "pinStatus" only when it is not empty.
void writePkcs11Error(RequestContext& ctx, const pkcs11::Pkcs11Error& err);

// The Pkcs11Error carried by err or any of its causes; nullptr when there is none.
inline const pkcs11::Pkcs11Error* findPkcs11Error(const Error& err) {
  return err.find<pkcs11::Pkcs11Error>();
}

}  // namespace dokel::http
