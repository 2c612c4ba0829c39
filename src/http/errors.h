#pragma once

#include <map>
#include <string>

#include "core/api_error.h"
#include "http/request_context.h"

namespace dokel::http {

// The API's JSON error body: the members in name order ("code", "message", "pinStatus"),
// Content-Type "application/json", a line feed after the object.
void writeErrorBody(RequestContext& ctx, int status,
                    const std::map<std::string, std::string>& members);

// The error body for a ApiError, with the status of its code (apierror::httpStatus);
// "pinStatus" only when it is not empty.
void writeApiError(RequestContext& ctx, const apierror::ApiError& err);

}  // namespace dokel::http
