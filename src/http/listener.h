#pragma once

#include <string>

#include "core/error.h"
#include "http/detail/unique_fd.h"

namespace dokel::http {

// A listening TCP socket on an IPv4 address.
class Listener {
 public:
  // Binds and listens on host:port (port 0: an ephemeral port). The error reads
  // "listen 127.0.0.1:31443: Address already in use".
  static Result<Listener> Listen(const std::string& host, int port);

  // The address actually bound, as host:port ("127.0.0.1:31443").
  const std::string& address() const { return address_; }
  int port() const { return port_; }

  // The socket, for the server that takes the listener over.
  detail::UniqueFd release() && { return std::move(fd_); }

 private:
  Listener(detail::UniqueFd fd, std::string address, int port)
      : fd_(std::move(fd)), address_(std::move(address)), port_(port) {}

  detail::UniqueFd fd_;
  std::string address_;
  int port_ = 0;
};

}  // namespace dokel::http
