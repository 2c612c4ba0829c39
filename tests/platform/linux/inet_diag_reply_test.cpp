// Reading the kernel's socket-diagnostics answers, on messages built as the kernel lays them out.

#include <gtest/gtest.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/inet_diag_reply.h"

namespace dokel::platform::linux_diag {
namespace {

const TcpEndpointV4 kClient{{127, 0, 0, 1}, 50412};
const TcpEndpointV4 kServer{{127, 0, 0, 1}, 31443};

std::string message(std::uint16_t type, const void* payload, std::size_t size) {
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(size));
  header.nlmsg_type = type;
  std::string out(NLMSG_SPACE(size), '\0');
  std::memcpy(out.data(), &header, sizeof header);
  std::memcpy(out.data() + NLMSG_HDRLEN, payload, size);
  return out;
}

std::string socketEntry(int family, const TcpEndpointV4& local, const TcpEndpointV4& remote,
                        std::uint32_t uid) {
  inet_diag_msg entry{};
  entry.idiag_family = static_cast<std::uint8_t>(family);
  entry.id.idiag_sport = htons(local.port);
  entry.id.idiag_dport = htons(remote.port);
  auto put = [family](__be32 words[4], const TcpEndpointV4& end) {
    std::uint8_t bytes[16] = {};
    if (family == AF_INET) {
      std::memcpy(bytes, end.address.data(), 4);
    } else {
      bytes[10] = bytes[11] = 0xff;
      std::memcpy(bytes + 12, end.address.data(), 4);
    }
    std::memcpy(words, bytes, sizeof bytes);
  };
  put(entry.id.idiag_src, local);
  put(entry.id.idiag_dst, remote);
  entry.idiag_uid = uid;
  return message(SOCK_DIAG_BY_FAMILY, &entry, sizeof entry);
}

std::string errorMessage(int code) {
  nlmsgerr error{};
  error.error = code;
  return message(NLMSG_ERROR, &error, sizeof error);
}

TEST(InetDiagReplyTest, FindsTheOwnerOfExactlyTheSocketAskedFor) {
  const TcpEndpointV4 otherClient{{127, 0, 0, 1}, 50413};
  const int none = 0;
  const struct {
    const char* what;
    std::string datagram;
    std::optional<std::uint32_t> uid;
    std::optional<int> error;
    bool done;
  } cases[] = {
      {"IPv4 entry", socketEntry(AF_INET, kClient, kServer, 1000), 1000u, {}, false},
      {"IPv4-mapped IPv6 entry", socketEntry(AF_INET6, kClient, kServer, 65534), 65534u, {}, false},
      {"the other direction is another socket",
       socketEntry(AF_INET, kServer, kClient, 7),
       {},
       {},
       false},
      {"another client port, then ours",
       socketEntry(AF_INET, otherClient, kServer, 7) + socketEntry(AF_INET, kClient, kServer, 8),
       8u,
       {},
       false},
      {"no such socket", errorMessage(-ENOENT), {}, -ENOENT, false},
      {"an acknowledgement is no answer", errorMessage(0), {}, -EPROTO, false},
      {"end of a dump", message(NLMSG_DONE, &none, sizeof none), {}, {}, true},
      {"a length past the datagram",
       socketEntry(AF_INET, kClient, kServer, 1).substr(0, 40),
       {},
       -EPROTO,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DiagScan scan = scanDiagReply(c.datagram, kClient, kServer);
    EXPECT_EQ(scan.uid, c.uid);
    EXPECT_EQ(scan.error, c.error);
    EXPECT_EQ(scan.done, c.done);
  }
}

TEST(InetDiagReplyTest, AnIpv6LookupMatchesIpv6EntriesByTheirOwnAddresses) {
  TcpEndpointV6 client, server;
  client.address[15] = server.address[15] = 1;  // ::1
  client.port = kClient.port;
  server.port = kServer.port;
  auto entry6 = [](const TcpEndpointV6& local, const TcpEndpointV6& remote, std::uint32_t uid) {
    inet_diag_msg entry{};
    entry.idiag_family = AF_INET6;
    entry.id.idiag_sport = htons(local.port);
    entry.id.idiag_dport = htons(remote.port);
    std::memcpy(entry.id.idiag_src, local.address.data(), 16);
    std::memcpy(entry.id.idiag_dst, remote.address.data(), 16);
    entry.idiag_uid = uid;
    return message(SOCK_DIAG_BY_FAMILY, &entry, sizeof entry);
  };
  const struct {
    const char* what;
    std::string datagram;
    std::optional<std::uint32_t> uid;
  } cases[] = {
      {"the IPv6 entry", entry6(client, server, 1000), 1000u},
      // 127.0.0.1 as an IPv4 or IPv4-mapped entry is another socket than one on ::1.
      {"IPv4 entries with the same ports",
       socketEntry(AF_INET, kClient, kServer, 7) + socketEntry(AF_INET6, kClient, kServer, 8) +
           entry6(client, server, 9),
       9u},
      {"the other direction", entry6(server, client, 7), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scanDiagReply(c.datagram, client, server).uid, c.uid);
  }
  // And an IPv4 lookup never takes an IPv6 entry of ::1 for 127.0.0.1.
  EXPECT_FALSE(scanDiagReply(entry6(client, server, 1000), kClient, kServer).uid);
}

}  // namespace
}  // namespace dokel::platform::linux_diag
