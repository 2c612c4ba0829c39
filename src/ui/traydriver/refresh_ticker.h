#pragma once

#include <chrono>
#include <memory>

namespace dokel::traydriver {

// The pace of the menu refresh, apart so that tests can step it.
class RefreshTicker {
 public:
  virtual ~RefreshTicker() = default;
  // Waits until the next refresh is due; false once stopped.
  virtual bool next() = 0;
  // Makes next return false, now and from then on. Any thread.
  virtual void stop() = 0;
};

inline constexpr std::chrono::milliseconds kRefreshInterval{3000};

// Due every interval, the first time one interval after the first call of next.
std::shared_ptr<RefreshTicker> newIntervalTicker(std::chrono::milliseconds interval);

}  // namespace dokel::traydriver
