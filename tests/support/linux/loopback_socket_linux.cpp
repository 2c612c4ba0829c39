#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/loopback_socket.h"

namespace dokel::testing {

std::intptr_t connectLoopback(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  timeval safety{30, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &safety, sizeof safety);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &safety, sizeof safety);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

void closeSocket(std::intptr_t socket) {
  ::close(static_cast<int>(socket));
}

void shutdownSending(std::intptr_t socket) {
  ::shutdown(static_cast<int>(socket), SHUT_WR);
}

long sendSome(std::intptr_t socket, const char* data, std::size_t n) {
  return ::send(static_cast<int>(socket), data, n, MSG_NOSIGNAL);
}

long receiveSome(std::intptr_t socket, char* data, std::size_t n) {
  return ::recv(static_cast<int>(socket), data, n, 0);
}

bool waitReadable(std::intptr_t socket, int timeoutMs) {
  pollfd entry{.fd = static_cast<int>(socket), .events = POLLIN, .revents = 0};
  return ::poll(&entry, 1, timeoutMs) > 0;
}

bool lastCallInterrupted() {
  return errno == EINTR;
}

bool lastCallWasReset() {
  return errno == ECONNRESET;
}

}  // namespace dokel::testing
