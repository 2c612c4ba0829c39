// Notifications on a Linux desktop, against a test notification server on a private bus: what
// the server receives, the click on a notification with a link, and the failures.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/linux/desktop_notifier_linux.h"
#include "platform/open_url.h"
#include "support/desktop/fake_notification_server.h"
#include "support/desktop/fake_xdg_open.h"

namespace dokel {
namespace {

using namespace std::chrono_literals;
using platform::DesktopNotifier;

// Links handed to the notifier's opener, in order.
class LinkRecorder {
 public:
  std::function<void(const std::string&)> opener() {
    return [this](const std::string& link) {
      std::lock_guard lock(mu_);
      links_.push_back(link);
      changed_.notify_all();
    };
  }
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, 10s, [&] { return links_.size() >= count; });
    return links_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> links_;
};

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_ = std::make_unique<testing::PrivateBus>();
  }

  std::unique_ptr<DesktopNotifier> notifier(std::function<void(const std::string&)> openLink,
                                            std::string address = {}) {
    DesktopNotifier::Options options;
    options.appName = "Nuvari DOKEL Helper";
    options.iconPath = "/run/user/1/nuvaridokel-helper/64/nuvaridokel-helper.png";
    options.busAddress = address.empty() ? bus_->address() : address;
    options.openLink = std::move(openLink);
    auto started = DesktopNotifier::start(std::move(options));
    EXPECT_TRUE(started);
    return std::move(*started);
  }

  std::unique_ptr<testing::PrivateBus> bus_;
};

TEST_F(Notifications, ClickOnANotificationWithALinkOpensItInTheBrowser) {
  testing::FakeXdgOpen browser;
  testing::FakeNotificationServer server(bus_->address(), {"actions", "body"});
  auto n = notifier([](const std::string& link) { (void)platform::openUrl(link); });

  const std::string link = "https://editor.dokel.example/nuvari-sertifika-bulunamadi";
  auto id = n->notify("E-imza sertifikanızın süresi doluyor",
                      "Süresi 45 gün sonra (01.03.2027) doluyor. <b>Tom & Jerry's</b>", link);
  ASSERT_TRUE(id) << id.error().text();

  auto calls = server.waitForCalls(1, 10s);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].appName, "Nuvari DOKEL Helper");
  EXPECT_EQ(calls[0].icon, "file:///run/user/1/nuvaridokel-helper/64/nuvaridokel-helper.png");
  EXPECT_EQ(calls[0].title, "E-imza sertifikanızın süresi doluyor");
  // This server reads the body as plain text, so it arrives as given.
  EXPECT_EQ(calls[0].body, "Süresi 45 gün sonra (01.03.2027) doluyor. <b>Tom & Jerry's</b>");
  EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Aç"}));

  server.emitActionInvoked(*id, "default");
  auto opened = browser.waitForCalls(1, 10s);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], std::vector<std::string>{link});
  EXPECT_TRUE(testing::waitForNoZombies(10s).empty());
}

TEST_F(Notifications, OnlyTheDefaultActionOfOwnLinkedNotificationsOpensAnything) {
  testing::FakeNotificationServer server(bus_->address(), {"actions", "body"});
  LinkRecorder recorder;
  auto n = notifier(recorder.opener());

  auto plain = n->notify("Nuvari DOKEL Helper aktif", "Saat yanındaki ikon", "");
  auto closed = n->notify("kapandı", "m", "https://x.example/closed");
  auto linked = n->notify("t", "m", "https://x.example/first");
  ASSERT_TRUE(plain && closed && linked);
  auto calls = server.waitForCalls(3, 10s);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[0].actions.empty());

  // Signals arrive in order on the notifier's thread, so by the time the last one opened its
  // link, every earlier one has been dealt with.
  server.emitActionInvoked(*plain, "default");         // no link
  server.emitActionInvoked(*linked, "other");          // not the default action
  server.emitActionInvoked(*linked + 100, "default");  // not ours
  server.emitClosed(*closed);                          // closed: its link is forgotten
  server.emitActionInvoked(*closed, "default");
  server.emitActionInvoked(*linked, "default");
  server.emitActionInvoked(*linked, "default");  // a link opens once
  auto third = n->notify("t", "m", "https://x.example/last");
  ASSERT_TRUE(third);
  server.emitActionInvoked(*third, "default");

  EXPECT_EQ(recorder.waitFor(2),
            (std::vector<std::string>{"https://x.example/first", "https://x.example/last"}));
}

TEST_F(Notifications, ServerThatReadsMarkupGetsTheTextEscaped) {
  testing::FakeNotificationServer server(bus_->address(), {"actions", "body", "body-markup"});
  auto n = notifier({});
  ASSERT_TRUE(n->notify("A & B", "<b>Tom & Jerry's</b>", ""));
  auto calls = server.waitForCalls(1, 10s);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, "A & B");  // the summary is never markup
  EXPECT_EQ(calls[0].body, "&lt;b&gt;Tom &amp; Jerry&apos;s&lt;/b&gt;");
}

TEST_F(Notifications, NoServerOrNoBusIsAnError) {
  // A bus on which nobody serves notifications, and an address where no bus listens.
  auto noServer = notifier({})->notify("t", "m", "");
  ASSERT_FALSE(noServer);
  EXPECT_NE(noServer.error().text().find("notification server: "), std::string::npos)
      << noServer.error().text();

  auto noBus = notifier({}, "unix:path=/nonexistent/dokel-bus")->notify("t", "m", "");
  ASSERT_FALSE(noBus);
  EXPECT_NE(noBus.error().text().find("session bus: "), std::string::npos) << noBus.error().text();
}

TEST_F(Notifications, SessionBusThatWentAwayIsReplacedByTheCurrentOne) {
  // With no address of its own the notifier follows the environment's session bus.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  DesktopNotifier::Options options;
  options.appName = "Nuvari DOKEL Helper";
  auto n = DesktopNotifier::start(std::move(options));
  ASSERT_TRUE(n);
  {
    testing::FakeNotificationServer first(bus_->address(), {"body"});
    ASSERT_TRUE((*n)->notify("first", "m", ""));
    ASSERT_EQ(first.waitForCalls(1, 10s).size(), 1u);
  }
  bus_->stop();

  testing::PrivateBus second;
  testing::FakeNotificationServer server(second.address(), {"body"});
  ::setenv("DBUS_SESSION_BUS_ADDRESS", second.address().c_str(), 1);
  auto shown = (*n)->notify("second", "m", "");
  ASSERT_TRUE(shown) << shown.error().text();
  auto calls = server.waitForCalls(1, 10s);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, "second");
}

}  // namespace
}  // namespace dokel
