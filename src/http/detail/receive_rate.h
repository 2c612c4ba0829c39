#pragma once

// The least pace at which a request body must arrive. Only time spent waiting for the client
// counts, so a handler that pauses between reads (hashing, waiting for the card) never makes its
// client look slow.

#include <chrono>
#include <cstdint>

namespace dokel::http::detail {

class ReceiveRate {
 public:
  using Duration = std::chrono::steady_clock::duration;

  ReceiveRate(Duration window, std::uint64_t minBytes) : window_(window), minBytes_(minBytes) {}

  void reset() {
    waited_ = Duration::zero();
    bytes_ = 0;
  }
  // How long the next wait may last before the current window is judged.
  Duration allowance() const { return window_ - waited_; }
  // Counts one wait and what it brought. False once a window has passed short of its bytes;
  // a window that brought enough starts the next.
  bool record(Duration waited, std::uint64_t bytes) {
    waited_ += waited;
    bytes_ += bytes;
    if (waited_ < window_) return true;
    const bool enough = bytes_ >= minBytes_;
    reset();
    return enough;
  }

 private:
  Duration window_;
  std::uint64_t minBytes_;
  Duration waited_{};
  std::uint64_t bytes_ = 0;
};

}  // namespace dokel::http::detail
