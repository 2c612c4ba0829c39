#pragma once

#include "http/request_context.h"

namespace dokel::api {

// "/api/health": {"status":"ok","version":"1.0.6"} for any method. Touches no card and no lock.
http::Handler healthHandler();

}  // namespace dokel::api
