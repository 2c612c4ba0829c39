#include "platform/linux/inet_diag_reply.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace dokel::platform::linux_diag {
namespace {

// The address as the kernel writes it: four 32-bit words in network order; IPv4 in the first.
bool addressMatches(const __be32 words[4], int family, const std::array<std::uint8_t, 4>& ipv4) {
  std::uint8_t bytes[16];
  std::memcpy(bytes, words, sizeof bytes);
  if (family == AF_INET) return std::memcmp(bytes, ipv4.data(), 4) == 0;
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(bytes, kMappedPrefix, 12) == 0 && std::memcmp(bytes + 12, ipv4.data(), 4) == 0;
}

bool addressMatches(const __be32 words[4], int family, const std::array<std::uint8_t, 16>& ipv6) {
  return family == AF_INET6 && std::memcmp(words, ipv6.data(), 16) == 0;
}

bool portMatches(__be16 networkOrder, std::uint16_t port) {
  return ntohs(networkOrder) == port;
}

template <class Endpoint>
DiagScan scanFor(std::string_view datagram, const Endpoint& local, const Endpoint& remote) {
  DiagScan scan;
  std::size_t offset = 0;
  while (datagram.size() - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, datagram.data() + offset, sizeof header);
    const std::size_t length = header.nlmsg_len;
    if (length < sizeof header || length > datagram.size() - offset) {
      scan.error = -EPROTO;
      return scan;
    }
    const char* payload = datagram.data() + offset + NLMSG_HDRLEN;
    const std::size_t payloadSize = length > NLMSG_HDRLEN ? length - NLMSG_HDRLEN : 0;
    if (header.nlmsg_type == NLMSG_DONE) {
      scan.done = true;
      return scan;
    }
    if (header.nlmsg_type == NLMSG_ERROR) {
      int code = -EPROTO;
      if (payloadSize >= sizeof(int)) std::memcpy(&code, payload, sizeof code);
      // A negative errno; anything else (an acknowledgement, a value out of range) is no answer.
      scan.error = code < 0 && code > -4096 ? code : -EPROTO;
      return scan;
    }
    if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && payloadSize >= sizeof(inet_diag_msg)) {
      inet_diag_msg message;
      std::memcpy(&message, payload, sizeof message);
      const int family = message.idiag_family;
      if ((family == AF_INET || family == AF_INET6) &&
          portMatches(message.id.idiag_sport, local.port) &&
          portMatches(message.id.idiag_dport, remote.port) &&
          addressMatches(message.id.idiag_src, family, local.address) &&
          addressMatches(message.id.idiag_dst, family, remote.address)) {
        scan.uid = message.idiag_uid;
        return scan;
      }
    }
    offset += NLMSG_ALIGN(length);
    if (offset > datagram.size()) break;
  }
  return scan;
}

}  // namespace

DiagScan scanDiagReply(std::string_view datagram, const TcpEndpointV4& local,
                       const TcpEndpointV4& remote) {
  return scanFor(datagram, local, remote);
}

DiagScan scanDiagReply(std::string_view datagram, const TcpEndpointV6& local,
                       const TcpEndpointV6& remote) {
  return scanFor(datagram, local, remote);
}

}  // namespace dokel::platform::linux_diag
