#include "http/detail/socket_stream.h"

#include <boost/asio/buffer.hpp>

namespace dokel::http::detail {

using boost::system::error_code;

SocketStream::SocketStream(ConnectionSocket& connection)
    : io_(connection.io), socket_(connection.socket) {
  error_code ignored;
  socket_.non_blocking(true, ignored);
}

bool SocketStream::waitFor(Wait what, Deadline deadline) {
  if (passed(deadline)) return false;
  bool done = false;
  bool ready = false;
  socket_.async_wait(what, [&done, &ready](const error_code& ec) {
    done = true;
    // Any other outcome is left for the next socket call to report.
    ready = ec != boost::asio::error::operation_aborted;
  });
  io_.restart();
  if (deadline) {
    io_.run_until(*deadline);
  } else {
    io_.run();
  }
  if (!done) {
    // The deadline passed, or the server stopped the context to wake this wait: take the wait
    // back before the frame its handler points into goes.
    error_code ignored;
    socket_.cancel(ignored);
    // Another stop() may come in meanwhile; the handler must have run before this returns.
    while (!done) {
      io_.restart();
      io_.run();
    }
  }
  return ready;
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
