#pragma once

#include <memory>
#include <string>

#include "core/error.h"

namespace dokel::http {

namespace detail {
struct ListenSocket;
}

// Payload of Listen's error when the system has no such address or no such address family (an
// IPv6 address on a system without IPv6).
struct AddressUnavailable {};

// A listening TCP socket on an IPv4 or IPv6 address; an IPv6 one takes IPv6 only.
class Listener {
 public:
  // Binds and listens on host:port (port 0: an ephemeral port); host is an address ("127.0.0.1",
  // "::1"). The error reads "listen 127.0.0.1:31443: Address already in use".
  static Result<Listener> listen(const std::string& host, int port);

  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  // The address actually bound, as host:port ("127.0.0.1:31443", "[::1]:31443").
  const std::string& address() const { return address_; }
  int port() const { return port_; }

  // The socket, for the server that takes the listener over.
  std::unique_ptr<detail::ListenSocket> release() &&;

 private:
  Listener(std::unique_ptr<detail::ListenSocket> socket, std::string address, int port);

  std::unique_ptr<detail::ListenSocket> socket_;
  std::string address_;
  int port_ = 0;
};

}  // namespace dokel::http
