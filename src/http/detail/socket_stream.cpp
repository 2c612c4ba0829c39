#include "http/detail/socket_stream.h"

#include <condition_variable>
#include <mutex>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

namespace dokel::http::detail {

using boost::system::error_code;

SocketStream::SocketStream(ConnectionSocket& connection)
    : socket_(connection.socket), wait_(connection.wait) {
  error_code ignored;
  socket_.non_blocking(true, ignored);
}

void SocketStream::takeBack() {
  // The operation is carried out on the context's thread, so the cancel is made there too. Both
  // the cancel and the operation's handler must have run before the socket is used again.
  std::mutex mu;
  std::condition_variable cancelled;
  bool done = false;
  boost::asio::post(socket_.get_executor(), [&] {
    error_code ignored;
    socket_.cancel(ignored);
    // Notified under the lock: the waiter's frame holds both and goes once it sees done.
    std::lock_guard lock(mu);
    done = true;
    cancelled.notify_all();
  });
  {
    std::unique_lock lock(mu);
    cancelled.wait(lock, [&] { return done; });
  }
  wait_.waitForCompletion();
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
