#pragma once

#include <functional>
#include <memory>

#include "cards/card_sources.h"
#include "http/request_context.h"

namespace dokel::api {

// POST "/api/certificate": reads the certificate on the card of a slot, logging in first when
// the request carries a PIN. A request whose connection deadline has passed (by the clock now;
// empty: the steady clock) or whose client has gone by the time the card is free reads nothing.
http::Handler certificateHandler(std::shared_ptr<cards::CertificateSource> source,
                                 std::function<http::SteadyTime()> now = {});

}  // namespace dokel::api
