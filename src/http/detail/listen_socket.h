#pragma once

// The sockets of the server with the I/O contexts that run their waits. Private to the server:
// includes Asio headers.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace dokel::http::detail {

// A bound, listening socket; the accept loop runs its context.
struct ListenSocket {
  boost::asio::io_context io{1};
  boost::asio::ip::tcp::acceptor acceptor{io};
};

// One accepted connection. Each has a context of its own, run only by the connection's thread
// while it waits, so a deadline is a bound on that wait.
struct ConnectionSocket {
  boost::asio::io_context io{1};
  boost::asio::ip::tcp::socket socket{io};
};

}  // namespace dokel::http::detail
