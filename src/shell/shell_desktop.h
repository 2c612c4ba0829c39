#pragma once

// What the hand-off needs of the desktop: the browser, notifications and the editor's web site.
// The helper passes processDesktop(); tests pass their own.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "httpclient/http_client.h"
#include "ui/desktop.h"

namespace dokel::shell {

// An error unless the listener at the far end of the hand-off's connection belongs to the user
// this process runs as (the owner of the accepted socket there is the listener's).
Status listenerOfOurUser(const httpclient::ConnectionEnds& ends);

using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleepFor(std::chrono::milliseconds pause);
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

struct ShellDesktop {
  std::function<Status(const std::string& url)> openURL;
  std::function<Status(const std::string& title, const std::string& message)> notify;
  std::string editorUrl;  // scheme and host, no path
  // Checked once the connection to the port stands, before the file is sent.
  std::function<Status(const httpclient::ConnectionEnds&)> checkListener = listenerOfOurUser;

  // The pauses between attempts while a busy helper turns the file away, and the clock that
  // bounds them.
  Sleeper sleep = sleepFor;
  SteadyClock now = [] { return std::chrono::steady_clock::now(); };

  // Shows a notification; its failure changes nothing (there is no one else to tell).
  void tell(const std::string& title, const std::string& message) const;
};

// The default browser, the helper's notifications and the editor site the helper was built for.
ShellDesktop processDesktop(std::shared_ptr<ui::Notifications> notifications);

// Titles and messages of the hand-off's notifications.
inline constexpr const char* kCannotOpenTitle = "Dosya açılamadı";
inline constexpr const char* kUnreadableMessage = "Dosya okunamadı, boş ya da 32 MB'tan büyük.";
inline constexpr const char* kNotSentMessage = "Dosya editöre gönderilemedi.";
inline constexpr const char* kNotStartedMessage = "Nuvari DOKEL Helper başlatılamadı.";
inline constexpr const char* kNotSentAfterStartMessage =
    "Dosya editöre gönderilemedi. Helper'ı yeniden başlatıp tekrar deneyin.";

}  // namespace dokel::shell
