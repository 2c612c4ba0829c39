#include <winsock2.h>

#include <algorithm>

#include "support/loopback_socket.h"

namespace dokel::testing {
namespace {

SOCKET native(std::intptr_t socket) {
  return static_cast<SOCKET>(socket);
}

}  // namespace

std::intptr_t connectLoopback(int port) {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return -1;
  SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  const DWORD safetyMs = 30000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&safetyMs),
               sizeof safetyMs);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&safetyMs),
               sizeof safetyMs);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return -1;
  }
  return static_cast<std::intptr_t>(s);
}

void closeSocket(std::intptr_t socket) {
  ::closesocket(native(socket));
}

void shutdownSending(std::intptr_t socket) {
  ::shutdown(native(socket), SD_SEND);
}

long sendSome(std::intptr_t socket, const char* data, std::size_t n) {
  return ::send(native(socket), data, static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
}

long receiveSome(std::intptr_t socket, char* data, std::size_t n) {
  return ::recv(native(socket), data, static_cast<int>(n), 0);
}

bool waitReadable(std::intptr_t socket, int timeoutMs) {
  WSAPOLLFD entry{};
  entry.fd = native(socket);
  entry.events = POLLRDNORM;
  return ::WSAPoll(&entry, 1, timeoutMs) > 0;
}

bool lastCallInterrupted() {
  return false;
}

bool lastCallWasReset() {
  return ::WSAGetLastError() == WSAECONNRESET;
}

}  // namespace dokel::testing
