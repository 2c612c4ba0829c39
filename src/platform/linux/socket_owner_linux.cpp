#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/inet_diag_reply.h"
#include "platform/socket_owner.h"

namespace dokel::platform {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string errnoText(int code) {
  return std::strerror(code);
}

void setAddress(__be32 words[4], int family, const std::array<std::uint8_t, 4>& ipv4) {
  std::uint8_t bytes[16] = {};
  if (family == AF_INET) {
    std::memcpy(bytes, ipv4.data(), 4);
  } else {
    bytes[10] = 0xff;
    bytes[11] = 0xff;
    std::memcpy(bytes + 12, ipv4.data(), 4);
  }
  std::memcpy(words, bytes, sizeof bytes);
}

void setAddress(__be32 words[4], int, const std::array<std::uint8_t, 16>& ipv6) {
  std::memcpy(words, ipv6.data(), 16);
}

// Asks the kernel for the one socket with these ends (an exact lookup, not a dump). Empty uid:
// no such socket in this family.
template <class Endpoint>
Result<std::optional<std::uint32_t>> lookUp(int family, const Endpoint& local,
                                            const Endpoint& remote) {
  FileDescriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (netlink.get() < 0) return fail("sock_diag socket: " + errnoText(errno));
  timeval wait{1, 0};  // the kernel answers at once; this only bounds a kernel that never does
  ::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = static_cast<__u8>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  message.request.id.idiag_sport = htons(local.port);
  message.request.id.idiag_dport = htons(remote.port);
  setAddress(message.request.id.idiag_src, family, local.address);
  setAddress(message.request.id.idiag_dst, family, remote.address);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return fail("sock_diag send: " + errnoText(errno));
  }
  alignas(nlmsghdr) char buffer[8192];
  const ssize_t got = ::recv(netlink.get(), buffer, sizeof buffer, 0);
  if (got < 0) return fail("sock_diag receive: " + errnoText(errno));
  auto scan = linux_diag::scanDiagReply(std::string_view(buffer, static_cast<std::size_t>(got)),
                                        local, remote);
  if (scan.uid) return std::optional<std::uint32_t>(*scan.uid);
  if (scan.error && *scan.error != -ENOENT) return fail("sock_diag: " + errnoText(-*scan.error));
  return std::optional<std::uint32_t>();
}

SocketOwner ownerOf(std::uint32_t uid) {
  return SocketOwner{uid == ::geteuid(), "uid=" + std::to_string(uid)};
}

}  // namespace

Result<SocketOwner> tcpSocketOwner(const TcpEndpointV4& local, const TcpEndpointV4& remote) {
  for (int family : {AF_INET, AF_INET6}) {
    auto uid = lookUp(family, local, remote);
    if (!uid) return fail(uid.error());
    if (*uid) return ownerOf(**uid);
  }
  return fail("sock_diag: no such socket");
}

Result<SocketOwner> tcpSocketOwner(const TcpEndpointV6& local, const TcpEndpointV6& remote) {
  auto uid = lookUp(AF_INET6, local, remote);
  if (!uid) return fail(uid.error());
  if (*uid) return ownerOf(**uid);
  return fail("sock_diag: no such socket");
}

}  // namespace dokel::platform
