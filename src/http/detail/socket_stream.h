#pragma once

// A blocking byte stream over a connected socket whose reads and writes give up at a deadline.
// It meets Beast's SyncReadStream / SyncWriteStream requirements, so the HTTP parser and
// serializer run on it directly. Private to the server: includes Asio headers.

#include <sys/uio.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace dokel::http::detail {

using SteadyClock = std::chrono::steady_clock;

class SocketStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}

  int fd() const { return fd_; }
  void setReadDeadline(std::optional<SteadyClock::time_point> d) { readDeadline_ = d; }
  void setWriteDeadline(std::optional<SteadyClock::time_point> d) { writeDeadline_ = d; }

  // Waits until the socket has something to read (data, end of stream or an error).
  // False when the deadline passed first.
  bool waitReadable(std::optional<SteadyClock::time_point> deadline) const;

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    auto end = boost::asio::buffer_sequence_end(buffers);
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end; ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() > 0) return readSome(b.data(), b.size(), ec);
    }
    ec = {};
    return 0;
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
    std::array<iovec, kMaxIov> iov{};
    int count = 0;
    auto end = boost::asio::buffer_sequence_end(buffers);
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end && count < kMaxIov;
         ++it) {
      boost::asio::const_buffer b = *it;
      if (b.size() == 0) continue;
      iov[count].iov_base = const_cast<void*>(b.data());
      iov[count].iov_len = b.size();
      ++count;
    }
    if (count == 0) {
      ec = {};
      return 0;
    }
    return writeSome(iov.data(), count, ec);
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    boost::system::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Writes every byte of the given pieces, or fails (deadline, broken connection).
  void writeAll(iovec* iov, int count, boost::system::error_code& ec);

 private:
  static constexpr int kMaxIov = 16;

  std::size_t readSome(void* data, std::size_t size, boost::system::error_code& ec);
  std::size_t writeSome(const iovec* iov, int count, boost::system::error_code& ec);

  int fd_;
  std::optional<SteadyClock::time_point> readDeadline_;
  std::optional<SteadyClock::time_point> writeDeadline_;
};

}  // namespace dokel::http::detail
