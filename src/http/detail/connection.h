#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dokel::http::detail {

class ServerState;
struct ConnectionSocket;

// Serves requests on one accepted connection until it closes; runs on the connection's own
// thread.
void serveConnection(std::shared_ptr<ServerState> server, std::unique_ptr<ConnectionSocket> socket,
                     std::uint64_t id, std::string remoteAddress);

}  // namespace dokel::http::detail
