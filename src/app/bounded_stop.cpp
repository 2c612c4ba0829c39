#include "app/bounded_stop.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace dokel::app {
namespace {

struct StopState {
  std::mutex mu;
  std::condition_variable changed;
  bool done = false;
};

}  // namespace

bool BoundedStops::stopWithin(std::function<void()> stop, std::chrono::milliseconds limit) {
  auto state = std::make_shared<StopState>();
  std::thread worker;
  try {
    ++*unfinished_;
    worker =
        std::thread([state, unfinished = unfinished_, stop = std::move(stop)]() mutable noexcept {
          {
            // What the stop owns goes with it, before the stop counts as finished.
            std::function<void()> own = std::move(stop);
            try {
              own();
            } catch (...) {
              // The stop is over either way; the caller only learns whether it ended in time.
            }
          }
          {
            std::lock_guard lock(state->mu);
            state->done = true;
            state->changed.notify_all();
          }
          --*unfinished;
        });
  } catch (const std::system_error&) {
    --*unfinished_;
    // No thread to spare: the stop is not waited for here.
    return false;
  }
  std::unique_lock lock(state->mu);
  if (state->changed.wait_for(lock, limit, [&] { return state->done; })) {
    lock.unlock();
    worker.join();
    return true;
  }
  lock.unlock();
  worker.detach();
  return false;
}

}  // namespace dokel::app
