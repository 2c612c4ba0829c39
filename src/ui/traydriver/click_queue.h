#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace dokel::traydriver {

// Clicks handed from the tray's loop (which must not block) to the task that acts on them.
template <class T>
class ClickQueue {
 public:
  void push(T value) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    items_.push_back(std::move(value));
    changed_.notify_one();
  }

  // The next click; nullopt once the queue is closed.
  std::optional<T> pop() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (closed_) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace dokel::traydriver
