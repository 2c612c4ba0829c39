#pragma once

#include <memory>

#include "cards/card_sources.h"
#include "http/request_context.h"

namespace dokel::api {

// GET "/api/vendors": every catalogue vendor, loaded or not, then the loaded custom modules.
// Takes no card lock.
http::Handler vendorsHandler(std::shared_ptr<const cards::VendorsSource> source);

}  // namespace dokel::api
