#pragma once

// Reading the kernel's socket-diagnostics answers (NETLINK_SOCK_DIAG, inet_diag): a dump is a
// series of netlink messages, each describing one socket, ended by NLMSG_DONE.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/socket_owner.h"

namespace dokel::platform::linux_diag {

struct DiagScan {
  std::optional<std::uint32_t> uid;  // the owner of the socket asked for, once found
  bool done = false;                 // NLMSG_DONE seen: the dump has ended
  std::optional<int> error;          // NLMSG_ERROR's code (a negative errno), or a malformed reply
};

// Scans one datagram of an answer (a single lookup or a dump) for the socket whose own end is
// local and other end remote; IPv6 entries match through IPv4-mapped addresses. Bytes come from
// the kernel but are checked like any outside input.
DiagScan scanDiagReply(std::string_view datagram, const TcpEndpointV4& local,
                       const TcpEndpointV4& remote);
// The same for an IPv6 socket proper: only IPv6 entries with exactly these addresses match.
DiagScan scanDiagReply(std::string_view datagram, const TcpEndpointV6& local,
                       const TcpEndpointV6& remote);

}  // namespace dokel::platform::linux_diag
