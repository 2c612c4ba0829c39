// The kernel's socket-diagnostics answers, read to learn which user owns a loopback connection.
// The kernel is trusted to answer sensibly, but a reader of a length-prefixed message stream is
// read as any outside bytes are: the first 12 bytes choose the two ends looked for (as IPv4
// ends and as IPv6 ones), the rest is the datagram.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "invariant.h"
#include "platform/linux/inet_diag_reply.h"

using namespace dokel;
using dokel::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return 0;
  platform::TcpEndpointV4 local, remote;
  std::memcpy(local.address.data(), data, 4);
  std::memcpy(&local.port, data + 4, 2);
  std::memcpy(remote.address.data(), data + 6, 4);
  std::memcpy(&remote.port, data + 10, 2);
  const std::string_view datagram(reinterpret_cast<const char*>(data + 12), size - 12);
  // The same ends read as IPv6 addresses (::a.b.c.d) for the lookup of an IPv6 socket proper.
  platform::TcpEndpointV6 local6, remote6;
  std::memcpy(local6.address.data() + 12, local.address.data(), 4);
  std::memcpy(remote6.address.data() + 12, remote.address.data(), 4);
  local6.port = local.port;
  remote6.port = remote.port;
  for (const auto& scan : {platform::linux_diag::scanDiagReply(datagram, local, remote),
                           platform::linux_diag::scanDiagReply(datagram, local6, remote6)}) {
    check(!(scan.uid && scan.error), "a found owner comes with no error");
    check(!(scan.uid && scan.done), "a found owner ends the scan before the dump's end");
    check(!scan.error || *scan.error < 0, "an error is a negative errno");
  }
  return 0;
}
