#include "core/detached_task.h"

#include <thread>

namespace dokel {

void startDetachedTask(std::function<void()> body) noexcept {
  try {
    std::thread([body = std::move(body)] {
      try {
        body();
      } catch (...) {
        // The task's own state stays as it was; the next run starts afresh.
      }
    }).detach();
  } catch (...) {
    // No thread to spare (std::system_error) or no memory for the task: it is skipped.
  }
}

}  // namespace dokel
