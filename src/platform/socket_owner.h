#pragma once

// Which local user owns a TCP socket on this machine: the loopback server serves only the
// desktop user's own programs, and the shell hand-off sends a file only to its own user's helper.

#include <array>
#include <cstdint>
#include <string>

#include "core/error.h"

namespace dokel::platform {

struct TcpEndpointV4 {
  std::array<std::uint8_t, 4> address{};
  std::uint16_t port = 0;
};

// An end of a connection over IPv6 proper (the loopback ::1), not an IPv4-mapped one.
struct TcpEndpointV6 {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
};

struct SocketOwner {
  bool currentUser = false;  // the user this process runs as
  std::string id;            // for the log: "uid=1000" or "sid=S-1-5-21-..."
};

// The owner of the TCP socket whose own end is local and whose other end is remote (for the
// client of an accepted connection: local = the client's end, remote = the server's end). An
// IPv6 socket speaking IPv4 (mapped addresses) counts as well. An error when no such socket is
// found or the system cannot tell.
Result<SocketOwner> tcpSocketOwner(const TcpEndpointV4& local, const TcpEndpointV4& remote);
// The same for an IPv6 connection. With remote the unspecified address and port 0, the socket
// listening on local.
Result<SocketOwner> tcpSocketOwner(const TcpEndpointV6& local, const TcpEndpointV6& remote);

}  // namespace dokel::platform
