#pragma once

// The fan-out point between the card watcher and the open event streams.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "events/event_queue.h"
#include "events/helper_event.h"

namespace dokel::events {

class EventHub {
 public:
  static constexpr std::size_t kMaxSubscribers = 32;
  static constexpr std::size_t kQueueCapacity = 16;

  // A new queue of kQueueCapacity events; nullptr when the hub is closed or already has
  // kMaxSubscribers queues.
  std::shared_ptr<EventQueue> subscribe();
  // Removes and closes the queue if it is still subscribed; otherwise does nothing.
  void unsubscribe(const std::shared_ptr<EventQueue>& queue);
  // Offers the event to every queue without waiting: a full queue loses it, and only that one.
  void publish(const HelperEvent& event);
  // Refuses new subscribers from now on, and removes and closes every queue.
  void close();

  std::size_t subscriberCount() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<EventQueue>> subs_;
  bool closed_ = false;
};

// The hub's publish as the card watcher takes it.
PublishFn publishTo(std::shared_ptr<EventHub> hub);

}  // namespace dokel::events
