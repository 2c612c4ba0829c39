#include "app/pin_pad_notice.h"

#include <utility>

#include "core/detached_task.h"
#include "smartlog/smartlog.h"

namespace dokel::app {

std::function<void()> pinPadNotice(NotifyFn notify) {
  return [notify = std::move(notify)] {
    if (!notify) return;
    startDetachedTask([notify] {
      if (Status shown = notify(kPinPadNoticeTitle, kPinPadNoticeMessage); !shown) {
        smartlog::warning(smartlog::kUi, "Toast bildirimi gönderilemedi", shown.error().text());
      }
    });
  };
}

}  // namespace dokel::app
