#include "ui/desktop.h"

#include "platform/notifications.h"
#include "platform/open_url.h"
#include "ui/toast_script.h"

#ifndef _WIN32
#include <memory>
#include <mutex>

#include "smartlog/smartlog.h"
#include "ui/icon_file.h"
#endif

namespace dokel::ui {

Status OpenURL(const std::string& url) {
  return platform::openUrl(url);
}

Status Notify(const std::string& title, const std::string& message) {
  return NotifyLink(title, message, "");
}

#ifdef _WIN32

Status NotifyLink(const std::string& title, const std::string& message, const std::string& link) {
  return platform::showToast(toastScript(title, message, link));
}

#else

namespace {

// The process's one notifier: made at the first notification and kept until the process ends
// (never destroyed, so that no exit-time destructor races a notification from another thread).
Result<platform::DesktopNotifier*> processNotifier() {
  static std::mutex mu;
  static platform::DesktopNotifier* notifier = nullptr;
  std::lock_guard lock(mu);
  if (notifier != nullptr) return notifier;
  platform::DesktopNotifier::Options options;
  options.appName = kToastNotifierId;
  // Without the icon file the notification still shows, with the server's default image.
  if (auto icon = iconFile(64)) options.iconPath = *icon;
  options.openLink = [](const std::string& link) {
    // The click has no caller to report to, so its failure is logged here.
    if (auto opened = OpenURL(link); !opened) {
      smartlog::warning(smartlog::kUi, "Bildirimdeki bağlantı açılamadı", opened.error().text());
    }
  };
  auto started = platform::DesktopNotifier::start(std::move(options));
  if (!started) return std::unexpected(started.error());
  notifier = started->release();
  return notifier;
}

}  // namespace

Status NotifyLink(const std::string& title, const std::string& message, const std::string& link) {
  auto notifier = processNotifier();
  if (!notifier) return std::unexpected(notifier.error());
  auto shown = (*notifier)->notify(title, message, link);
  if (!shown) return std::unexpected(shown.error());
  return {};
}

#endif

}  // namespace dokel::ui
