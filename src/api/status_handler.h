#pragma once

#include <memory>

#include "core/status_snapshot.h"
#include "http/request_context.h"

namespace dokel::api {

// GET "/api/status": the provider's snapshot as JSON; 503 "no status provider" without one.
http::Handler statusHandler(std::shared_ptr<StatusProvider> provider);

}  // namespace dokel::api
