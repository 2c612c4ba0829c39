// The notification shown while a PIN-pad reader waits for the PIN.

#include "app/pin_pad_notice.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <utility>

namespace dokel::app {
namespace {

TEST(PinPadNotice, ShowsItsTextWithoutHoldingUpTheLogin) {
  struct Shared {
    std::promise<std::pair<std::string, std::string>> shown;
    std::promise<void> dismissed;
  };
  auto shared = std::make_shared<Shared>();
  std::shared_future<void> dismissed = shared->dismissed.get_future().share();
  auto notice = pinPadNotice(
      [shared, dismissed](const std::string& title, const std::string& message) -> Status {
        shared->shown.set_value({title, message});
        dismissed.wait();  // a notification that takes its time, as a desktop's may
        return {};
      });

  notice();  // returns while the notification is still being shown

  auto [title, message] = shared->shown.get_future().get();
  EXPECT_EQ(title, "PIN'i kart okuyucuda girin");
  EXPECT_EQ(message, "İmza için PIN'inizi kart okuyucunuzun tuş takımından girin.");
  shared->dismissed.set_value();
  pinPadNotice({})();  // no notifier: nothing happens
}

}  // namespace
}  // namespace dokel::app
