#pragma once

#include <cstdint>
#include <memory>

#include "cards/sign_sources.h"
#include "http/request_context.h"

namespace dokel::api {

// Largest body of "/api/sign".
inline constexpr std::uint64_t kSignBodyLimit = 33554432;

// POST "/api/sign": signs one document with the card, or adds a parallel signature to an
// existing signature file, and answers with the signature file.
http::Handler SignHandler(std::shared_ptr<cards::Signer> signer);

}  // namespace dokel::api
