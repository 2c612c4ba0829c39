#pragma once

#include <functional>

#include "http/request_context.h"

namespace dokel::http {

// Turns a handler into a guarded one.
using Middleware = std::function<Handler(Handler)>;

}  // namespace dokel::http
