#pragma once

// The sockets of the server. Private to the server: includes Asio headers.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/detail/transfer_wait.h"

namespace dokel::http::detail {

// A bound, listening socket; the accept loop runs its context.
struct ListenSocket {
  boost::asio::io_context io{1};
  boost::asio::ip::tcp::acceptor acceptor{io};
};

// One accepted connection. Its socket belongs to the context every connection shares, which the
// server's I/O thread runs; the connection's own thread waits for each transfer in `wait`. An
// idle connection so holds one descriptor, its socket.
struct ConnectionSocket {
  explicit ConnectionSocket(boost::asio::io_context& io) : socket(io) {}

  boost::asio::ip::tcp::socket socket;
  TransferWait wait;
};

}  // namespace dokel::http::detail
