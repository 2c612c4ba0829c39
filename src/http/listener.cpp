#include "http/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace dokel::http {
namespace {

Error systemError(int err) {
  return Error(std::system_category().message(err));
}

}  // namespace

Result<Listener> Listener::Listen(const std::string& host, int port) {
  const std::string requested = host + ":" + std::to_string(port);
  const std::string prefix = "listen " + requested + ": ";

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (port < 0 || port > 65535) return failWrap(prefix, Error("invalid port"));
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    return failWrap(prefix, Error("invalid IPv4 address"));
  }

  detail::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return failWrap(prefix, systemError(errno));
  // Lets a restarted helper bind while old connections linger in TIME_WAIT; a port that another
  // process listens on is still refused.
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return failWrap(prefix, systemError(errno));
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return failWrap(prefix, systemError(errno));

  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return failWrap(prefix, systemError(errno));
  }
  int boundPort = ntohs(bound.sin_port);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
  return Listener(std::move(fd), std::string(text) + ":" + std::to_string(boundPort), boundPort);
}

}  // namespace dokel::http
