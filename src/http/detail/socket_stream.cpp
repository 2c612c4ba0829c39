#include "http/detail/socket_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

#include <boost/asio/error.hpp>

namespace dokel::http::detail {
namespace {

namespace asio_error = boost::asio::error;
using boost::system::error_code;

// poll() for the given events until the deadline; false when the deadline passed first.
bool waitFor(int fd, short events, std::optional<SteadyClock::time_point> deadline) {
  for (;;) {
    int timeoutMs = -1;
    if (deadline) {
      auto left = *deadline - SteadyClock::now();
      if (left <= SteadyClock::duration::zero()) return false;
      // Round up so that a wake-up never comes a little before the deadline and spins.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      timeoutMs = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // let the next socket call report the error
  }
}

bool passed(const std::optional<SteadyClock::time_point>& deadline) {
  return deadline && SteadyClock::now() >= *deadline;
}

}  // namespace

bool SocketStream::waitReadable(std::optional<SteadyClock::time_point> deadline) const {
  return waitFor(fd_, POLLIN, deadline);
}

std::size_t SocketStream::readSome(void* data, std::size_t size, error_code& ec) {
  for (;;) {
    // A deadline that has passed ends the read even when bytes are waiting, as a socket deadline
    // would.
    if (passed(readDeadline_)) {
      ec = asio_error::timed_out;
      return 0;
    }
    ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
    if (n > 0) {
      ec = {};
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      ec = asio_error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = error_code(errno, boost::system::system_category());
      return 0;
    }
    if (!waitFor(fd_, POLLIN, readDeadline_)) {
      ec = asio_error::timed_out;
      return 0;
    }
  }
}

std::size_t SocketStream::writeSome(const iovec* iov, int count, error_code& ec) {
  for (;;) {
    if (passed(writeDeadline_)) {
      ec = asio_error::timed_out;
      return 0;
    }
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(iov);
    msg.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      ec = {};
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = error_code(errno, boost::system::system_category());
      return 0;
    }
    if (!waitFor(fd_, POLLOUT, writeDeadline_)) {
      ec = asio_error::timed_out;
      return 0;
    }
  }
}

void SocketStream::writeAll(iovec* iov, int count, error_code& ec) {
  while (count > 0) {
    if (iov->iov_len == 0) {
      ++iov;
      --count;
      continue;
    }
    std::size_t n = writeSome(iov, count < kMaxIov ? count : kMaxIov, ec);
    if (ec) return;
    while (n > 0 && count > 0) {
      if (n >= iov->iov_len) {
        n -= iov->iov_len;
        ++iov;
        --count;
      } else {
        iov->iov_base = static_cast<char*>(iov->iov_base) + n;
        iov->iov_len -= n;
        n = 0;
      }
    }
  }
  ec = {};
}

}  // namespace dokel::http::detail
