#include "ui/desktop.h"

#include <memory>
#include <mutex>

#include "platform/notifications.h"
#include "platform/open_url.h"
#include "smartlog/smartlog.h"
#include "ui/icon_file.h"

namespace dokel::ui {
namespace {

// The name the desktop shows the helper's notifications under.
constexpr const char* kNotificationAppName = "Nuvari DOKEL Helper";

// The process's one notifier: made at the first notification and kept until the process ends
// (never destroyed, so that no exit-time destructor races a notification from another thread).
Result<platform::Notifier*> processNotifier() {
  static std::mutex mu;
  static platform::Notifier* notifier = nullptr;
  std::lock_guard lock(mu);
  if (notifier != nullptr) return notifier;
  platform::NotifierOptions options;
  options.appName = kNotificationAppName;
  options.iconPath = [] {
    // Without the icon file the notification still shows, with the desktop's default image.
    auto icon = iconFile(64);
    return icon ? *icon : std::string();
  };
  options.openLink = [](const std::string& link) {
    // The click has no caller to report to, so its failure is logged here.
    if (auto opened = openURL(link); !opened) {
      smartlog::warning(smartlog::kUi, "Bildirimdeki bağlantı açılamadı", opened.error().text());
    }
  };
  auto started = platform::startNotifier(std::move(options));
  if (!started) return std::unexpected(started.error());
  notifier = started->release();
  return notifier;
}

}  // namespace

Status openURL(const std::string& url) {
  return platform::openUrl(url);
}

Status notify(const std::string& title, const std::string& message) {
  return notifyLink(title, message, "");
}

Status notifyLink(const std::string& title, const std::string& message, const std::string& link) {
  auto notifier = processNotifier();
  if (!notifier) return std::unexpected(notifier.error());
  return (*notifier)->show(title, message, link);
}

Status notificationsReachUser() {
  return platform::notificationsReachUser(kNotificationAppName);
}

}  // namespace dokel::ui
