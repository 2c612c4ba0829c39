#pragma once

// Desktop notifications: Windows shows toasts, Linux desktops speak the freedesktop
// notification protocol on the session bus.

#include <functional>
#include <memory>
#include <string>

#include "core/error.h"

namespace dokel::platform {

struct NotifierOptions {
  // The name the desktop shows the notifications under.
  std::string appName;
  // Gives an image file for desktops that take the notification's icon by path; asked once, when
  // the notifier starts, and only by those. Empty or an empty answer: the desktop's own image.
  std::function<std::string()> iconPath;
  // Opens a clicked notification's link, where the program itself hears the click (on Windows the
  // system opens it). Called on the notifier's own thread.
  std::function<void(const std::string& link)> openLink;
};

// The process's way to show notifications. Safe to use from any thread.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a notification; an empty link gives one without an action. An error when the desktop
  // could not be asked to show it.
  virtual Status show(const std::string& title, const std::string& message,
                      const std::string& link) = 0;
};

// The system's notifier; an error when it cannot be started.
Result<std::unique_ptr<Notifier>> startNotifier(NotifierOptions options);

// Whether a notification of appName that show() reported as shown can have reached the user.
// Windows drops, without telling anyone, the toasts of a notifier ID that is not registered
// under the user's "Software\Classes\AppUserModelId" (the installer registers it): there the
// registration must exist. Elsewhere a desktop that accepted a notification shows it.
Status notificationsReachUser(const std::string& appName);

}  // namespace dokel::platform
