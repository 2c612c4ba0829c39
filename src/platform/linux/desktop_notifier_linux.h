#pragma once

// Linux: notifications through org.freedesktop.Notifications on a D-Bus session bus. A
// notification with a link gets it as its default action; when the user clicks it, the link is
// handed to the opener. Listening for the click needs a running GLib main loop, so the notifier
// keeps its own thread and main context and works whether or not the calling program runs one.
// Safe to use from any thread. The bus connection is made at the first notification and made
// again after the bus went away.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "platform/notifications.h"

namespace dokel::platform {

class DesktopNotifier final : public Notifier {
 public:
  struct Options {
    std::string appName;
    std::string iconPath;  // an image file; empty for none
    // The bus to use; empty: the session bus of the environment at connection time.
    std::string busAddress;
    // Called on the notifier's thread with the link of a clicked notification. It must not show
    // a notification through this notifier, which could wait for its own thread.
    std::function<void(const std::string& link)> openLink;
  };

  // Starts the notifier's thread; an error when it cannot be started.
  static Result<std::unique_ptr<DesktopNotifier>> start(Options options);
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Shows a notification; an empty link gives one without an action. Returns the server's id
  // for it. An error when there is no bus or no notification server on it.
  Result<std::uint32_t> notify(const std::string& title, const std::string& message,
                               const std::string& link);
  Status show(const std::string& title, const std::string& message,
              const std::string& link) override;

  struct State;

 private:
  explicit DesktopNotifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace dokel::platform
