#pragma once

#include <memory>

#include "cards/card_sources.h"
#include "http/request_context.h"

namespace dokel::api {

// POST "/api/certificate": reads the certificate on the card of a slot, logging in first when
// the request carries a PIN.
http::Handler CertificateHandler(std::shared_ptr<cards::CertificateSource> source);

}  // namespace dokel::api
