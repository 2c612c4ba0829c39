#pragma once

// The queue between the hub and one event stream: bounded, first in first out, one reader.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "events/helper_event.h"

namespace dokel::events {

class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Appends without waiting; false (the event is dropped) when the queue is full or closed.
  bool tryPush(const HelperEvent& event);

  // Ends the queue: the reader's next pop reports `closed` at once, and whatever was still
  // queued is dropped, so that a closing hub ends every stream without more writes.
  void close();

  enum class PopOutcome { event, timedOut, closed };
  struct PopResult {
    PopOutcome outcome;
    HelperEvent event;  // set when outcome is `event`
  };
  // Waits up to timeout for the next event.
  PopResult popFor(std::chrono::steady_clock::duration timeout);

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<HelperEvent> events_;
  bool closed_ = false;
};

}  // namespace dokel::events
