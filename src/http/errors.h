#pragma once

#include <map>
#include <string>

#include "core/pkcs11_error.h"
#include "http/request_context.h"

namespace dokel::http {

// The API's JSON error body: the members in name order ("code", "message", "pinStatus"),
// Content-Type "application/json", a line feed after the object.
void writeErrorBody(RequestContext& ctx, int status,
                    const std::map<std::string, std::string>& members);

// The error body for a Pkcs11Error, with the status of its code (apierror::httpStatus);
// "pinStatus" only when it is not empty.
void writePkcs11Error(RequestContext& ctx, const apierror::Pkcs11Error& err);

}  // namespace dokel::http
