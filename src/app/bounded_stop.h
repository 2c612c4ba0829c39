#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace dokel::app {

// Stops that may not hold the process's shutdown, and the count of those left running.
class BoundedStops {
 public:
  // Runs stop on a thread of its own and waits for it at most limit. True when it finished in
  // time. Otherwise the thread is left to finish whenever it can (stop must own, by its captures,
  // everything it uses) and false is returned, so that a component stuck in a call into a driver
  // cannot hold the process's shutdown.
  bool stopWithin(std::function<void()> stop, std::chrono::milliseconds limit);

  // How many stops left behind by stopWithin are still running, with what they own.
  int unfinished() const { return unfinished_->load(); }

 private:
  // Shared with the stop threads, which may outlive this object.
  std::shared_ptr<std::atomic<int>> unfinished_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace dokel::app
