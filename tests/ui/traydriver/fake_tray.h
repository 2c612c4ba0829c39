#pragma once

// A tray facility that only records: the items with their current state, and the order in
// which the menu's callbacks and the facility's quit happened.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray_facility.h"
#include "ui/traydriver/refresh_ticker.h"

namespace dokel::testing {

struct FakeItem {
  std::string title, tooltip;
  bool separator = false, checkBox = false;
  bool checked = false, enabled = true, visible = true;
  std::function<void()> onClick;
};

class FakeTray final : public platform::TrayFacility {
 public:
  // Runs onReady, then waits for quit (the driver's tasks change the items meanwhile).
  void run(std::function<void()> onReady) override {
    onReady();
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return quit_; });
  }
  void quit() override {
    std::lock_guard lock(mu_);
    ++quitCalls_;
    events_.push_back("tray quit");
    quit_ = true;
    changed_.notify_all();
  }
  void setIcon(std::span<const std::uint8_t> png) override {
    std::lock_guard lock(mu_);
    iconSets_.emplace_back(png.begin(), png.end());
  }
  void setTooltip(const std::string& text) override {
    set([&] { tooltip_ = text; });
  }
  void setTitle(const std::string& text) override {
    set([&] { title_ = text; });
  }
  platform::TrayItem addItem(const std::string& title, const std::string& tooltip) override {
    FakeItem item;
    item.title = title;
    item.tooltip = tooltip;
    return add(std::move(item));
  }
  platform::TrayItem addCheckItem(const std::string& title, const std::string& tooltip,
                                  bool checked) override {
    FakeItem item;
    item.title = title;
    item.tooltip = tooltip;
    item.checkBox = true;
    item.checked = checked;
    return add(std::move(item));
  }
  void addSeparator() override {
    FakeItem item;
    item.separator = true;
    add(std::move(item));
  }
  void setItemTitle(platform::TrayItem i, const std::string& t) override {
    set([&] { items_.at(i).title = t; });
  }
  void setItemEnabled(platform::TrayItem i, bool on) override {
    set([&] { items_.at(i).enabled = on; });
  }
  void setItemVisible(platform::TrayItem i, bool on) override {
    set([&] { items_.at(i).visible = on; });
  }
  void setItemChecked(platform::TrayItem i, bool on) override {
    set([&] { items_.at(i).checked = on; });
  }
  void onItemClicked(platform::TrayItem i, std::function<void()> fn) override {
    set([&] { items_.at(i).onClick = std::move(fn); });
  }

  // A user's click on the item whose title starts with prefix; false when there is none (or it
  // takes no clicks).
  bool click(const std::string& prefix) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      for (auto& item : items_) {
        if (!item.separator && item.title.starts_with(prefix)) fn = item.onClick;
      }
    }
    if (!fn) return false;
    fn();
    return true;
  }

  std::vector<FakeItem> items() const {
    std::lock_guard lock(mu_);
    return items_;
  }
  std::optional<FakeItem> item(const std::string& prefix) const {
    for (auto& it : items()) {
      if (!it.separator && it.title.starts_with(prefix)) return it;
    }
    return std::nullopt;
  }
  std::string tooltip() const {
    std::lock_guard lock(mu_);
    return tooltip_;
  }
  std::vector<std::vector<std::uint8_t>> iconSets() const {
    std::lock_guard lock(mu_);
    return iconSets_;
  }
  int quitCalls() const {
    std::lock_guard lock(mu_);
    return quitCalls_;
  }

  // What happened, in order: "tray quit" and whatever the test's callbacks note.
  void note(const std::string& event) {
    std::lock_guard lock(mu_);
    events_.push_back(event);
    changed_.notify_all();
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits (up to a generous bound, for a broken driver) until pred holds over the events.
  bool waitForEvents(const std::function<bool(const std::vector<std::string>&)>& pred) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return pred(events_); });
  }
  bool waitForEventCount(std::size_t n) {
    return waitForEvents([n](const auto& e) { return e.size() >= n; });
  }
  bool waitForItem(const std::string& prefix, const std::function<bool(const FakeItem&)>& pred) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (auto& it : items_) {
        if (!it.separator && it.title.starts_with(prefix) && pred(it)) return true;
      }
      return false;
    });
  }

 private:
  platform::TrayItem add(FakeItem item) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(item));
    changed_.notify_all();
    return static_cast<platform::TrayItem>(items_.size() - 1);
  }
  template <class F>
  void set(F&& f) {
    std::lock_guard lock(mu_);
    f();
    changed_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<FakeItem> items_;
  std::vector<std::string> events_;
  std::vector<std::vector<std::uint8_t>> iconSets_;
  std::string tooltip_, title_;
  bool quit_ = false;
  int quitCalls_ = 0;
};

// A refresh pace stepped by the test: step lets exactly one refresh run and returns once it
// has finished.
class StepTicker final : public traydriver::RefreshTicker {
 public:
  bool next() override {
    std::unique_lock lock(mu_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopped_ || granted_ > taken_; });
    --waiting_;
    if (stopped_) return false;
    ++taken_;
    return true;
  }
  void stop() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    changed_.notify_all();
  }
  bool step() {
    std::unique_lock lock(mu_);
    const auto bound = std::chrono::seconds(20);
    if (!changed_.wait_for(lock, bound, [&] { return waiting_ > 0; })) return false;
    ++granted_;
    changed_.notify_all();
    return changed_.wait_for(lock, bound, [&] { return taken_ == granted_ && waiting_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int waiting_ = 0, granted_ = 0, taken_ = 0;
  bool stopped_ = false;
};

}  // namespace dokel::testing
