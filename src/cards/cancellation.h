#pragma once

// How a card operation learns that its request no longer wants the answer: the deadline has
// passed, or the client has gone away. Every operation asks once it holds the card lock (a
// request may have waited there behind a long batch), and a batch asks again between items. The
// two causes are told apart because the user sees different messages for them.

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "core/error.h"

namespace dokel::cards {

enum class CancelCause {
  None,             // the request still stands
  DeadlineExpired,  // the connection's time budget is used up
  ClientGone,       // the client closed or reset the connection
};

class Cancellation {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = std::function<Clock::time_point()>;
  using GoneFn = std::function<bool()>;

  // Never cancelled.
  Cancellation() = default;
  // deadline: nullopt for none; now: the clock (empty: steady_clock); clientGone: asked without
  // blocking (empty: the client never goes away).
  Cancellation(std::optional<Clock::time_point> deadline, NowFn now, GoneFn clientGone)
      : deadline_(deadline), now_(std::move(now)), clientGone_(std::move(clientGone)) {}

  // An expired deadline wins: once it has passed the server drops the connection as well, and
  // the time-out is what really happened.
  CancelCause cause() const {
    if (deadline_) {
      const auto now = now_ ? now_() : Clock::now();
      if (now >= *deadline_) return CancelCause::DeadlineExpired;
    }
    if (clientGone_ && clientGone_()) return CancelCause::ClientGone;
    return CancelCause::None;
  }
  bool cancelled() const { return cause() != CancelCause::None; }

 private:
  std::optional<Clock::time_point> deadline_;
  NowFn now_;
  GoneFn clientGone_;
};

// Why a single card operation was given up before its first card call. It carries the cause as
// its payload and no card error, so an endpoint answers it with its general failure; by then the
// answer rarely reaches anyone (the connection's deadline has passed or the client has left).
inline Error cancelledError(CancelCause cause) {
  return Error::withPayload(cause == CancelCause::DeadlineExpired
                                ? "card operation skipped: the request's deadline has passed"
                                : "card operation skipped: the client has gone",
                            cause);
}

}  // namespace dokel::cards
