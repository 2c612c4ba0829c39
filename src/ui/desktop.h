#pragma once

// The helper's three ways of reaching the user outside the browser page: opening a URL in the
// default browser and showing a notification, with or without a link. Each returns an error
// and logs nothing; callers log as they see fit.

#include <string>

#include "core/error.h"

namespace dokel::ui {

// Starts the default browser on url and returns once the starter process exists.
Status openURL(const std::string& url);

// A notification with a title and a message.
Status notify(const std::string& title, const std::string& message);

// A notification that opens link when clicked; an empty link is the same as Notify.
Status notifyLink(const std::string& title, const std::string& message, const std::string& link);

// Whether a notification that Notify reported as shown can have reached the user (on Windows:
// the toast notifier ID is registered; an error says why not).
Status notificationsReachUser();

}  // namespace dokel::ui
