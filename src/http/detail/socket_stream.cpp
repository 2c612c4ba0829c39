#include "http/detail/socket_stream.h"

#include <boost/asio/buffer.hpp>

namespace dokel::http::detail {

using boost::system::error_code;

SocketStream::SocketStream(ConnectionSocket& connection)
    : io_(connection.io), socket_(connection.socket) {
  error_code ignored;
  socket_.non_blocking(true, ignored);
}

void SocketStream::runUntilDone(const bool& done, const Deadline& deadline) {
  io_.restart();
  if (deadline) {
    io_.run_until(*deadline);
  } else {
    io_.run();
  }
  if (done) return;
  // The deadline passed, or the server stopped the context to cut the connection short: take
  // the operation back before the frame its handler points into goes.
  boost::system::error_code ignored;
  socket_.cancel(ignored);
  // Another stop() may come in meanwhile; the handler must have run before this returns.
  while (!done) {
    io_.restart();
    io_.run();
  }
}

bool SocketStream::peerClosed() {
  char byte;
  error_code ec;
  socket_.receive(boost::asio::buffer(&byte, 1), boost::asio::socket_base::message_peek, ec);
  return ec && !mustWait(ec);
}

void SocketStream::shutdownSend() {
  error_code ignored;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace dokel::http::detail
