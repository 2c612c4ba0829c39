#include "app/tray_lifetime.h"

namespace dokel::app {

// The tray as its loop's caller sees it: every call goes to the tray, and the return of the
// tray's own loop is told to the lifetime at once.
class TrayLifetime::LoopWatch final : public platform::TrayFacility {
 public:
  LoopWatch(TrayLifetime& lifetime, platform::TrayFacility& tray)
      : lifetime_(lifetime), tray_(tray) {}

  void run(std::function<void()> onReady) override {
    // Also when the loop throws: the icon is gone with it all the same.
    struct Ended {
      TrayLifetime& lifetime;
      ~Ended() { lifetime.markLoopEnded(); }
    } ended{lifetime_};
    tray_.run(std::move(onReady));
  }
  void quit() override { tray_.quit(); }

  void setIcon(std::span<const std::uint8_t> png) override { tray_.setIcon(png); }
  void setTooltip(const std::string& text) override { tray_.setTooltip(text); }
  void setTitle(const std::string& text) override { tray_.setTitle(text); }

  platform::TrayItem addItem(const std::string& title, const std::string& tooltip) override {
    return tray_.addItem(title, tooltip);
  }
  platform::TrayItem addCheckItem(const std::string& title, const std::string& tooltip,
                                  bool checked) override {
    return tray_.addCheckItem(title, tooltip, checked);
  }
  void addSeparator() override { tray_.addSeparator(); }

  void setItemTitle(platform::TrayItem item, const std::string& title) override {
    tray_.setItemTitle(item, title);
  }
  void setItemEnabled(platform::TrayItem item, bool enabled) override {
    tray_.setItemEnabled(item, enabled);
  }
  void setItemVisible(platform::TrayItem item, bool visible) override {
    tray_.setItemVisible(item, visible);
  }
  void setItemChecked(platform::TrayItem item, bool checked) override {
    tray_.setItemChecked(item, checked);
  }
  void onItemClicked(platform::TrayItem item, std::function<void()> onClick) override {
    tray_.onItemClicked(item, std::move(onClick));
  }

 private:
  TrayLifetime& lifetime_;
  platform::TrayFacility& tray_;
};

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
      {
        std::lock_guard lock(self.mu_);
        self.tray_ = nullptr;
      }
      self.markLoopEnded();
    }
  } markEnded{*this};

  std::unique_ptr<platform::TrayFacility> tray = make();
  if (!tray) return;
  {
    std::lock_guard lock(mu_);
    tray_ = tray.get();
    if (quitRequested_) tray_->quit();
  }
  LoopWatch watched(*this, *tray);
  loop(watched);
  {
    std::lock_guard lock(mu_);
    tray_ = nullptr;
  }
  tray.reset();
}

void TrayLifetime::markLoopEnded() {
  std::lock_guard lock(mu_);
  phase_ = Phase::LoopEnded;
  loopEnded_.notify_all();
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
  return loopEnded_.wait_for(lock, limit, [this] { return phase_ == Phase::LoopEnded; });
}

bool TrayLifetime::endFor(platform::TerminationRequest request, std::chrono::milliseconds limit) {
  if (request == platform::TerminationRequest::SessionEnd) {
    requestQuit();
    return true;
  }
  return quitAndWait(limit);
}

}  // namespace dokel::app
