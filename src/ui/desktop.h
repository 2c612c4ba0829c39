#pragma once

// The helper's three ways of reaching the user outside the browser page: opening a URL in the
// default browser and showing a notification, with or without a link. Each returns an error
// and logs nothing; callers log as they see fit.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/error.h"
#include "platform/notifications.h"

namespace dokel::ui {

// Starts the default browser on url and returns once the starter process exists.
Status openURL(const std::string& url);

// Whether a notification that notify reported as shown can have reached the user (on Windows:
// the toast notifier ID is registered; an error says why not).
Status notificationsReachUser();

using NotifyFn = std::function<Status(const std::string& title, const std::string& message)>;
using NotifyLinkFn = std::function<Status(const std::string& title, const std::string& message,
                                          const std::string& link)>;

// The helper's notifications under its own name. The desktop's notifier is started at the first
// notification and kept from then on; one object serves the whole process (the entry point makes
// it), so that the desktop sees one sender.
class Notifications {
 public:
  Notifications() = default;
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // A notification with a title and a message.
  Status notify(const std::string& title, const std::string& message);
  // A notification that opens link when clicked; an empty link is the same as notify.
  Status notifyLink(const std::string& title, const std::string& message, const std::string& link);

 private:
  Result<platform::Notifier*> notifier();

  std::mutex mu_;
  // Goes with this object, which the services own: whoever notifies holds the services (or this
  // object) for as long as it may notify.
  std::unique_ptr<platform::Notifier> notifier_;  // guarded by mu_
};

// notify and notifyLink of notifications as functions for the components that show one; they
// keep notifications alive.
NotifyFn notifyWith(std::shared_ptr<Notifications> notifications);
NotifyLinkFn notifyLinkWith(std::shared_ptr<Notifications> notifications);

}  // namespace dokel::ui
