#pragma once

#include "http/request_context.h"
#include "smartlog/smartlog.h"

namespace dokel::api {

// GET "/api/logs": the ring's records, oldest first, as a JSON array ([] without a ring).
http::Handler logsHandler(const smartlog::RingBuffer* ring);

}  // namespace dokel::api
