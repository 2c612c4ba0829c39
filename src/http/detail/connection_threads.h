#pragma once

// Counts the connection threads still running. A thread leaves only after it has let go of
// everything it holds (its socket, the server's state and through it the handler), so once the
// count is zero nothing of the server runs any more and its owner may go, or the process end.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace dokel::http::detail {

class ConnectionThreads {
 public:
  void enter() {
    std::lock_guard lock(mu_);
    ++running_;
  }
  // The last thing a connection thread does; wakes those waiting for the threads to end.
  void leave() {
    std::lock_guard lock(mu_);
    --running_;
    if (running_ == 0) allDone_.notify_all();
  }
  // True when no connection thread runs any more; waits until deadline at most.
  bool waitUntilNone(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return allDone_.wait_until(lock, deadline, [this] { return running_ == 0; });
  }
  std::size_t running() const {
    std::lock_guard lock(mu_);
    return running_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable allDone_;
  std::size_t running_ = 0;
};

}  // namespace dokel::http::detail
