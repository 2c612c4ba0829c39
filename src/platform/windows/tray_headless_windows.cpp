#include <condition_variable>
#include <mutex>

#include "platform/windows/tray_headless_windows.h"

namespace dokel::platform::windows {
namespace {

// Where the notification area cannot take the icon (no shell running, no display): the loop only
// keeps the main thread until quit.
class HeadlessTray final : public TrayFacility {
 public:
  void run(std::function<void()> onReady) override {
    {
      std::lock_guard lock(mu_);
      if (quit_) return;
    }
    if (onReady) onReady();
    std::unique_lock lock(mu_);
    quitChanged_.wait(lock, [this] { return quit_; });
  }

  void quit() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    quitChanged_.notify_all();
  }

  void setIcon(std::span<const std::uint8_t>) override {}
  void setTooltip(const std::string&) override {}
  void setTitle(const std::string&) override {}
  TrayItem addItem(const std::string&, const std::string&) override { return nextItem(); }
  TrayItem addCheckItem(const std::string&, const std::string&, bool) override {
    return nextItem();
  }
  void addSeparator() override {}
  void setItemTitle(TrayItem, const std::string&) override {}
  void setItemEnabled(TrayItem, bool) override {}
  void setItemVisible(TrayItem, bool) override {}
  void setItemChecked(TrayItem, bool) override {}
  void onItemClicked(TrayItem, std::function<void()>) override {}

 private:
  TrayItem nextItem() {
    std::lock_guard lock(mu_);
    return ++lastItem_;
  }

  std::mutex mu_;
  std::condition_variable quitChanged_;
  bool quit_ = false;
  TrayItem lastItem_ = 0;
};

}  // namespace

std::unique_ptr<TrayFacility> newHeadlessTray() {
  return std::make_unique<HeadlessTray>();
}

}  // namespace dokel::platform::windows
