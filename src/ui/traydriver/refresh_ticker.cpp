#include "ui/traydriver/refresh_ticker.h"

#include <condition_variable>
#include <mutex>

namespace dokel::traydriver {
namespace {

class IntervalTicker final : public RefreshTicker {
 public:
  explicit IntervalTicker(std::chrono::milliseconds interval) : interval_(interval) {}

  bool next() override {
    std::unique_lock lock(mu_);
    return !stopChanged_.wait_for(lock, interval_, [&] { return stopped_; });
  }

  void stop() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    stopChanged_.notify_all();
  }

 private:
  const std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::condition_variable stopChanged_;
  bool stopped_ = false;
};

}  // namespace

std::shared_ptr<RefreshTicker> newIntervalTicker(std::chrono::milliseconds interval) {
  return std::make_shared<IntervalTicker>(interval);
}

}  // namespace dokel::traydriver
