#pragma once

#include <string>
#include <vector>

#include "http/middleware.h"

namespace dokel::http {

// Browser origin check. An allowed Origin (exact text match) gets the CORS headers; every
// OPTIONS request is answered 204 here; a request with a foreign Origin gets 403 with an empty
// body; a request without Origin passes. A preflight from an allowed origin that asks for
// private network access is granted it.
Middleware corsMiddleware(std::vector<std::string> allowedOrigins);

}  // namespace dokel::http
