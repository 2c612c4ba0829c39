#include "events/event_queue.h"

#include <utility>

namespace dokel::events {

EventQueue::EventQueue(std::size_t capacity) : capacity_(capacity) {}

bool EventQueue::tryPush(const HelperEvent& event) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || events_.size() >= capacity_) return false;
    events_.push_back(event);
  }
  changed_.notify_one();
  return true;
}

void EventQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    events_.clear();
  }
  changed_.notify_all();
}

EventQueue::PopResult EventQueue::popFor(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, timeout, [this] { return closed_ || !events_.empty(); });
  if (closed_) return {PopOutcome::closed, {}};
  if (events_.empty()) return {PopOutcome::timedOut, {}};
  PopResult result{PopOutcome::event, std::move(events_.front())};
  events_.pop_front();
  return result;
}

}  // namespace dokel::events
