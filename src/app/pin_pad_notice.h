#pragma once

// The notification shown while a PIN-pad reader waits for the user to type the PIN on its own
// keypad: nothing on the screen asks for it, so without a word the browser page seems stuck.

#include <functional>
#include <string>

#include "core/error.h"

namespace dokel::app {

inline constexpr const char* kPinPadNoticeTitle = "PIN'i kart okuyucuda girin";
inline constexpr const char* kPinPadNoticeMessage =
    "İmza için PIN'inizi kart okuyucunuzun tuş takımından girin.";

using NotifyFn = std::function<Status(const std::string& title, const std::string& message)>;

// What the reader aggregator calls before such a login: shows the notification through notify
// on a task of its own (showing may take a while, and the login must start at once); a failure
// is logged as a warning.
std::function<void()> pinPadNotice(NotifyFn notify);

}  // namespace dokel::app
