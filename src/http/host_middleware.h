#pragma once

#include "http/middleware.h"

namespace dokel::http {

// Admits only requests whose host is exactly "127.0.0.1:<port>" or "localhost:<port>"
// (case-sensitive); any other host gets 403 with an empty body. Keeps pages of other sites that
// resolve their own names to 127.0.0.1 (DNS rebinding) away from the API.
Middleware hostMiddleware(int port);

}  // namespace dokel::http
