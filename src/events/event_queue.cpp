#include "events/event_queue.h"

#include <utility>

namespace dokel::events {

eventQueue::eventQueue(std::size_t capacity) : capacity_(capacity) {}

bool eventQueue::tryPush(const helperEvent& event) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || events_.size() >= capacity_) return false;
    events_.push_back(event);
  }
  changed_.notify_one();
  return true;
}

void eventQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    events_.clear();
  }
  changed_.notify_all();
}

eventQueue::popResult eventQueue::popFor(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, timeout, [this] { return closed_ || !events_.empty(); });
  if (closed_) return {popOutcome::closed, {}};
  if (events_.empty()) return {popOutcome::timedOut, {}};
  popResult result{popOutcome::event, std::move(events_.front())};
  events_.pop_front();
  return result;
}

}  // namespace dokel::events
