#pragma once

// Where a connection's thread waits for one read or write of its socket to complete. The
// completion comes from the server's I/O thread; a deadline or the server cutting the connection
// ends the wait sooner.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include <boost/system/error_code.hpp>

namespace dokel::http::detail {

class TransferWait {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // Before an operation starts.
  void arm() {
    std::lock_guard lock(mu_);
    completed_ = false;
    result_ = {};
    bytes_ = 0;
  }
  // From the I/O thread, as the operation's completion handler.
  void complete(const boost::system::error_code& result, std::size_t bytes) {
    // Notified under the lock: once the waiter sees the completion it may free this object.
    std::lock_guard lock(mu_);
    completed_ = true;
    result_ = result;
    bytes_ = bytes;
    changed_.notify_all();
  }
  // True once the operation has completed; false when the deadline passed or the connection was
  // cut first (the operation is then still under way and must be taken back).
  bool waitUntil(const Deadline& deadline) {
    std::unique_lock lock(mu_);
    auto over = [this] { return completed_ || cut_; };
    if (!deadline) {
      changed_.wait(lock, over);
    } else {
      changed_.wait_until(lock, *deadline, over);
    }
    return completed_;
  }
  // After the operation was taken back: its handler must have run before the frame it fills goes.
  void waitForCompletion() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return completed_; });
  }
  // The operation's outcome; only after waitUntil or waitForCompletion saw it complete.
  std::size_t result(boost::system::error_code& ec) const {
    std::lock_guard lock(mu_);
    ec = result_;
    return bytes_;
  }

  // From any thread: the wait under way ends now, and every later one at once.
  void cut() {
    std::lock_guard lock(mu_);
    cut_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool completed_ = false;
  bool cut_ = false;
  boost::system::error_code result_;
  std::size_t bytes_ = 0;
};

}  // namespace dokel::http::detail
