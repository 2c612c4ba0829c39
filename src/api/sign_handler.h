#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "cards/sign_sources.h"
#include "http/request_context.h"

namespace dokel::api {

// Largest body of "/api/sign".
inline constexpr std::uint64_t kSignBodyLimit = 33554432;

// Added to the deadlines of a sign request that brings no PIN: on a PIN-pad reader the user types
// the PIN there while the card waits (readers themselves give up after 30 to 60 seconds).
inline constexpr std::chrono::seconds kPinPadEntryTime{90};

// POST "/api/sign": signs one document with the card, or adds a parallel signature to an
// existing signature file, and answers with the signature file. A request whose connection
// deadline has passed (by the clock now; empty: the steady clock) or whose client has gone by
// the time the card is free is not signed. The connection of a request without a PIN gets
// kPinPadEntryTime more, for the answer to reach the client after the PIN was typed.
http::Handler signHandler(std::shared_ptr<cards::DocumentSigner> signer,
                          std::function<http::SteadyTime()> now = {});

}  // namespace dokel::api
