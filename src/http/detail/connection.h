#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/detail/unique_fd.h"

namespace dokel::http::detail {

class ServerState;

// Serves requests on one accepted connection until it closes; runs on the connection's own
// thread.
void serveConnection(std::shared_ptr<ServerState> server, UniqueFd fd, std::uint64_t id,
                     std::string remoteAddress);

}  // namespace dokel::http::detail
