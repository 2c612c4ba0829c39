#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/peer_filter.h"

namespace dokel::http::detail {

class ServerState;
struct ConnectionSocket;
struct ReadProgress;

// Serves requests on one accepted connection until it closes; runs on the connection's own
// thread.
// A connection the server's peer filter refuses gets 403 and the JSON error body before any of
// its request is read.
// progress is where it reports the pace of the request it is receiving.
void serveConnection(std::shared_ptr<ServerState> server, std::unique_ptr<ConnectionSocket> socket,
                     std::uint64_t id, ConnectionEnds ends, std::shared_ptr<ReadProgress> progress);

}  // namespace dokel::http::detail
