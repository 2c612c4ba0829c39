#include "app/tray_lifetime.h"

namespace dokel::app {

void TrayLifetime::run(const std::function<std::unique_ptr<platform::TrayFacility>()>& make,
                       const std::function<void(platform::TrayFacility&)>& loop) {
  {
    std::lock_guard lock(mu_);
    phase_ = Phase::Up;
    trayThread_ = std::this_thread::get_id();
  }
  // Whatever happens below, a waiter learns that the tray is gone.
  struct MarkEnded {
    TrayLifetime& self;
    ~MarkEnded() {
      std::lock_guard lock(self.mu_);
      self.tray_ = nullptr;
      self.phase_ = Phase::Ended;
      self.ended_.notify_all();
    }
  } markEnded{*this};

  std::unique_ptr<platform::TrayFacility> tray = make();
  if (!tray) return;
  {
    std::lock_guard lock(mu_);
    tray_ = tray.get();
    if (quitRequested_) tray_->quit();
  }
  loop(*tray);
  {
    std::lock_guard lock(mu_);
    tray_ = nullptr;
  }
  tray.reset();
}

void TrayLifetime::requestQuit() {
  std::lock_guard lock(mu_);
  quitRequested_ = true;
  if (tray_ != nullptr) tray_->quit();
}

bool TrayLifetime::quitAndWait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  quitRequested_ = true;
  if (tray_ != nullptr) tray_->quit();
  if (phase_ != Phase::Up || trayThread_ == std::this_thread::get_id()) return true;
  return ended_.wait_for(lock, limit, [this] { return phase_ == Phase::Ended; });
}

bool TrayLifetime::endFor(platform::TerminationRequest request, std::chrono::milliseconds limit) {
  if (request == platform::TerminationRequest::SessionEnd) {
    requestQuit();
    return true;
  }
  return quitAndWait(limit);
}

}  // namespace dokel::app
