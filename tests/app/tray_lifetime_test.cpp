#include "app/tray_lifetime.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dokel::app {
namespace {

using namespace std::chrono_literals;

// What happened, in order, across the threads of one test.
class Events {
 public:
  void add(const std::string& event) {
    std::lock_guard lock(mu_);
    events_.push_back(event);
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

// A tray whose loop waits for quit and whose icon goes when the loop has ended, as the
// notification-area tray's does.
class FakeTray final : public platform::TrayFacility {
 public:
  explicit FakeTray(Events& events) : events_(events) {}
  ~FakeTray() override { events_.add("tray destroyed"); }

  void run(std::function<void()> onReady) override {
    std::unique_lock lock(mu_);
    if (!quit_) {
      lock.unlock();
      if (onReady) onReady();
      lock.lock();
      quitChanged_.wait(lock, [this] { return quit_; });
    }
    events_.add("icon removed");
  }
  void quit() override {
    std::lock_guard lock(mu_);
    quit_ = true;
    quitChanged_.notify_all();
  }
  void setIcon(std::span<const std::uint8_t>) override {}
  void setTooltip(const std::string&) override {}
  void setTitle(const std::string&) override {}
  platform::TrayItem addItem(const std::string&, const std::string&) override { return 1; }
  platform::TrayItem addCheckItem(const std::string&, const std::string&, bool) override {
    return 1;
  }
  void addSeparator() override {}
  void setItemTitle(platform::TrayItem, const std::string&) override {}
  void setItemEnabled(platform::TrayItem, bool) override {}
  void setItemVisible(platform::TrayItem, bool) override {}
  void setItemChecked(platform::TrayItem, bool) override {}
  void onItemClicked(platform::TrayItem, std::function<void()>) override {}

 private:
  Events& events_;
  std::mutex mu_;
  std::condition_variable quitChanged_;
  bool quit_ = false;
};

// A signal, WM_CLOSE or the hand-off to the updater ends the process from a thread of its own:
// the icon must be gone before it does.
TEST(TrayLifetimeTest, AnotherThreadEndingTheProcessWaitsForTheIconToGo) {
  Events events;
  TrayLifetime lifetime;
  std::promise<void> running;
  std::thread trayThread([&] {
    lifetime.run([&] { return std::make_unique<FakeTray>(events); },
                 [&](platform::TrayFacility& tray) { tray.run([&] { running.set_value(); }); });
  });
  running.get_future().wait();

  std::thread exiting([&] {
    EXPECT_TRUE(lifetime.quitAndWait(60s));
    const std::vector<std::string> before = events.all();
    EXPECT_EQ(before.empty() ? "" : before.front(), "icon removed");
    events.add("process ended");
  });
  exiting.join();
  trayThread.join();
}

// Once the tray's loop has returned the icon is gone: what its caller still does (tasks that
// end only when the card they wait for is free) does not hold the end of the process.
TEST(TrayLifetimeTest, TheWaitEndsWithTheTraysLoopNotWithItsCallersCleanUp) {
  Events events;
  TrayLifetime lifetime;
  std::promise<void> running;
  std::promise<void> cardFree;
  std::thread trayThread([&] {
    lifetime.run([&] { return std::make_unique<FakeTray>(events); },
                 [&](platform::TrayFacility& tray) {
                   tray.run([&] { running.set_value(); });
                   cardFree.get_future().wait();
                 });
  });
  running.get_future().wait();
  // The card is freed only after the wait: a wait for the whole clean-up runs out its limit.
  EXPECT_TRUE(lifetime.quitAndWait(10s));
  events.add("process ended");
  cardFree.set_value();
  trayThread.join();
  EXPECT_EQ(events.all(),
            (std::vector<std::string>{"icon removed", "process ended", "tray destroyed"}));
}

TEST(TrayLifetimeTest, AQuitBeforeTheTrayExistsOrFromItsOwnThreadNeverWaits) {
  Events events;
  TrayLifetime lifetime;
  // No tray yet: nothing to wait for, and the tray made later quits at once.
  EXPECT_TRUE(lifetime.quitAndWait(60s));
  lifetime.run([&] { return std::make_unique<FakeTray>(events); },
               [&](platform::TrayFacility& tray) {
                 // On the tray's own thread (a menu click) the wait would be for itself.
                 EXPECT_TRUE(lifetime.quitAndWait(60s));
                 tray.run(nullptr);
               });
  EXPECT_EQ(events.all(), (std::vector<std::string>{"icon removed", "tray destroyed"}));
  // After the tray has gone.
  EXPECT_TRUE(lifetime.quitAndWait(60s));
}

// WM_CLOSE, a console's close or a signal wait for the icon to go, as above. At the session's end
// the quit is only asked for: the process ends without waiting for the icon, even when the tray's
// thread cannot take the quit yet.
TEST(TrayLifetimeTest, ARequestFromOutsideWaitsForTheIconExceptAtTheSessionsEnd) {
  {
    Events events;
    TrayLifetime lifetime;
    std::promise<void> running;
    std::promise<void> released;
    std::thread trayThread([&] {
      lifetime.run([&] { return std::make_unique<FakeTray>(events); },
                   [&](platform::TrayFacility& tray) {
                     running.set_value();
                     released.get_future().wait();  // busy elsewhere
                     tray.run(nullptr);
                   });
    });
    running.get_future().wait();
    EXPECT_TRUE(lifetime.endFor(platform::TerminationRequest::SessionEnd, 60s));
    events.add("process ended");
    released.set_value();
    trayThread.join();
    // The quit was asked for: once free, the loop ends at once.
    EXPECT_EQ(events.all(),
              (std::vector<std::string>{"process ended", "icon removed", "tray destroyed"}));
  }
  {
    Events events;
    TrayLifetime lifetime;
    std::promise<void> running;
    std::thread trayThread([&] {
      lifetime.run([&] { return std::make_unique<FakeTray>(events); },
                   [&](platform::TrayFacility& tray) { tray.run([&] { running.set_value(); }); });
    });
    running.get_future().wait();
    EXPECT_TRUE(lifetime.endFor(platform::TerminationRequest::Stop, 60s));
    const std::vector<std::string> before = events.all();
    EXPECT_EQ(before.empty() ? "" : before.front(), "icon removed");
    trayThread.join();
  }
}

}  // namespace
}  // namespace dokel::app
