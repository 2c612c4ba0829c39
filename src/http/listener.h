#pragma once

#include <memory>
#include <string>

#include "core/error.h"

namespace dokel::http {

namespace detail {
struct ListenSocket;
}

// A listening TCP socket on an IPv4 address.
class Listener {
 public:
  // Binds and listens on host:port (port 0: an ephemeral port). The error reads
  // "listen 127.0.0.1:31443: Address already in use".
  static Result<Listener> Listen(const std::string& host, int port);

  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  // The address actually bound, as host:port ("127.0.0.1:31443").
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
