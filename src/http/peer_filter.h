#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace dokel::http {

// The two ends of an accepted connection. An IPv4 address fills the first four bytes.
struct ConnectionEnds {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> clientAddress{};
  std::uint16_t clientPort = 0;
  std::array<std::uint8_t, 16> serverAddress{};
  std::uint16_t serverPort = 0;
};

// The client's end as "a.b.c.d:port" or "[::1]:port", for log lines.
std::string clientEndpointText(const ConnectionEnds& ends);

// Decides, before any byte of a request is read, whether a connection is served. A refused
// connection gets 403 with the JSON error body "forbidden" and is closed.
using PeerFilter = std::function<bool(const ConnectionEnds&)>;

// Admits only connections whose client socket belongs to the user this process runs as. A
// lookup that fails refuses. Each refused owner (and each lookup failure's reason) is logged
// once, with the owner's uid or SID and no request bytes.
PeerFilter sameUserPeers();

}  // namespace dokel::http
