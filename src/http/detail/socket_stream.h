#pragma once

// A blocking byte stream over a connected socket whose reads and writes give up at a deadline.
// It meets Beast's SyncReadStream / SyncWriteStream requirements, so the HTTP parser and
// serializer run on it directly. Private to the server: includes Asio headers.

#include <chrono>
#include <cstddef>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "http/detail/listen_socket.h"

namespace dokel::http::detail {

using SteadyClock = std::chrono::steady_clock;
using Deadline = std::optional<SteadyClock::time_point>;

class SocketStream {
 public:
  // Puts the socket into non-blocking mode: every wait goes through the shared context's thread.
  // Completion-based operations only (no readiness waits), so that Windows serves them from its
  // completion port.
  explicit SocketStream(ConnectionSocket& connection);

  void setReadDeadline(Deadline d) { readDeadline_ = d; }
  void setWriteDeadline(Deadline d) { writeDeadline_ = d; }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    // A deadline that has passed ends the read even when bytes are waiting, as a socket deadline
    // would.
    if (passed(readDeadline_)) {
      ec = boost::asio::error::timed_out;
      return 0;
    }
    // Bytes already waiting are taken at once, without a trip through the context.
    std::size_t n = socket_.read_some(buffers, ec);
    if (!mustWait(ec)) return n;
    return transfer([&](auto&& handler) { socket_.async_read_some(buffers, std::move(handler)); },
                    readDeadline_, ec);
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    if (passed(writeDeadline_)) {
      ec = boost::asio::error::timed_out;
      return 0;
    }
    std::size_t n = socket_.write_some(buffers, ec);
    if (!mustWait(ec)) return n;
    return transfer([&](auto&& handler) { socket_.async_write_some(buffers, std::move(handler)); },
                    writeDeadline_, ec);
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    boost::system::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Writes every byte of the buffers, or fails (deadline, broken connection).
  template <class ConstBufferSequence>
  void writeAll(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    boost::asio::write(*this, buffers, ec);
  }

  // True when the peer has closed or reset the connection; never blocks.
  bool peerClosed();
  // Reads what has arrived without waiting: would_block when nothing has, eof at the end.
  template <class MutableBufferSequence>
  std::size_t readAvailable(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    return socket_.read_some(buffers, ec);
  }
  // Sends the end of the stream; reading goes on.
  void shutdownSend();

 private:
  static bool passed(const Deadline& deadline) {
    return deadline && SteadyClock::now() >= *deadline;
  }
  static bool mustWait(const boost::system::error_code& ec) {
    return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again ||
           ec == boost::asio::error::interrupted;
  }

  // Starts one asynchronous read or write on the shared context and waits for it until it
  // completes, the deadline passes or the server cuts the connection; an operation cut short
  // reports a time-out.
  template <class Start>
  std::size_t transfer(Start start, const Deadline& deadline, boost::system::error_code& ec) {
    wait_.arm();
    start([&wait = wait_](const boost::system::error_code& result, std::size_t n) {
      wait.complete(result, n);
    });
    if (!wait_.waitUntil(deadline)) takeBack();
    std::size_t bytes = wait_.result(ec);
    if (ec == boost::asio::error::operation_aborted) ec = boost::asio::error::timed_out;
    return bytes;
  }
  // Cancels the operation under way and waits until its handler has run.
  void takeBack();

  boost::asio::ip::tcp::socket& socket_;
  TransferWait& wait_;
  Deadline readDeadline_;
  Deadline writeDeadline_;
};

}  // namespace dokel::http::detail
