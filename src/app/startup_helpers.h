#pragma once

// The start-up greeting: shortly after the tray starts, the very first start of the helper for
// this user announces the installation and opens the status page; any later start shows a short
// "active" notification. Then the telemetry notice gets its turn.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "ui/desktop.h"

namespace dokel::app {

inline constexpr std::chrono::milliseconds kGreetingDelay{500};

struct StartupHelpers {
  std::string statusPageUrl;
  std::function<bool()> isFirstRun;
  std::function<Status(const std::string& title, const std::string& message)> notify;
  std::function<Status(const std::string& url)> openURL;
  std::function<void()> telemetryNotice;  // absent: no notice
  std::function<void(std::chrono::milliseconds)> wait;
};

// The program's own: isFirstRun, notifications, ui::openURL, a real wait, and the status page of
// the editor's web site. No telemetry notice.
StartupHelpers defaultStartupHelpers(std::shared_ptr<ui::Notifications> notifications);

// The greeting itself, on the calling thread (it waits kGreetingDelay first).
void runStartupHelpers(const StartupHelpers& helpers);

// runStartupHelpers on a task of its own; nothing escapes it.
void startStartupHelpers(StartupHelpers helpers);

}  // namespace dokel::app
