#include "ui/desktop.h"

#include "platform/open_url.h"
#include "smartlog/smartlog.h"
#include "ui/icon_file.h"

namespace dokel::ui {
namespace {

// The name the desktop shows the helper's notifications under.
constexpr const char* kNotificationAppName = "Nuvari DOKEL Helper";

}  // namespace

Status openURL(const std::string& url) {
  return platform::openUrl(url);
}

Status notificationsReachUser() {
  return platform::notificationsReachUser(kNotificationAppName);
}

Result<platform::Notifier*> Notifications::notifier() {
  std::lock_guard lock(mu_);
  if (notifier_ != nullptr) return notifier_.get();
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
  notifier_ = std::move(*started);
  return notifier_.get();
}

Status Notifications::notify(const std::string& title, const std::string& message) {
  return notifyLink(title, message, "");
}

Status Notifications::notifyLink(const std::string& title, const std::string& message,
                                 const std::string& link) {
  auto shown = notifier();
  if (!shown) return std::unexpected(shown.error());
  return (*shown)->show(title, message, link);
}

NotifyFn notifyWith(std::shared_ptr<Notifications> notifications) {
  return [notifications = std::move(notifications)](const std::string& title,
                                                    const std::string& message) {
    return notifications->notify(title, message);
  };
}

NotifyLinkFn notifyLinkWith(std::shared_ptr<Notifications> notifications) {
  return [notifications = std::move(notifications)](
             const std::string& title, const std::string& message, const std::string& link) {
    return notifications->notifyLink(title, message, link);
  };
}

}  // namespace dokel::ui
