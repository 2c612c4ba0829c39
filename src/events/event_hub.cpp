#include "events/event_hub.h"

#include <algorithm>
#include <utility>

namespace dokel::events {

std::shared_ptr<EventQueue> EventHub::subscribe() {
  std::lock_guard lock(mu_);
  if (closed_ || subs_.size() >= kMaxSubscribers) return nullptr;
  auto queue = std::make_shared<EventQueue>(kQueueCapacity);
  subs_.push_back(queue);
  return queue;
}

void EventHub::unsubscribe(const std::shared_ptr<EventQueue>& queue) {
  std::lock_guard lock(mu_);
  auto it = std::find(subs_.begin(), subs_.end(), queue);
  if (it == subs_.end()) return;
  subs_.erase(it);
  // Closed only here and in close(), under mu_ and together with the removal: at most once.
  queue->close();
}

void EventHub::publish(const HelperEvent& event) {
  std::lock_guard lock(mu_);
  for (const auto& queue : subs_) queue->tryPush(event);
}

void EventHub::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (const auto& queue : subs_) queue->close();
  subs_.clear();
}

std::size_t EventHub::subscriberCount() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

PublishFn publishTo(std::shared_ptr<EventHub> hub) {
  return [hub = std::move(hub)](const HelperEvent& event) { hub->publish(event); };
}

}  // namespace dokel::events
