#pragma once

#include <memory>

#include "cards/card_sources.h"
#include "http/request_context.h"

namespace dokel::api {

// GET "/api/readers": the readers that hold a card, as a JSON array.
http::Handler readersHandler(std::shared_ptr<cards::ReadersSource> source);

}  // namespace dokel::api
