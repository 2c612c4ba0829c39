#pragma once

// A private desktop for tests: an X server (Xvfb) and a session bus of their own, and a test
// StatusNotifierWatcher on that bus that reports registered tray items and reads and clicks
// their menus over dbusmenu.

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dokel::testing {

// A child process with optional pipes to its standard input and output.
struct Child {
  pid_t pid = -1;
  int in = -1;   // write end to its stdin, or -1
  int out = -1;  // read end of its stdout, or -1
  // Ends it (SIGTERM, then waits) and closes the pipes.
  void stop();
};

// Starts argv[0] (found on PATH) with env; extraFd, when not -1, becomes the child's fd 3.
Child spawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 bool pipeStdin, bool pipeStdout, int extraFd = -1);

// The current environment without the named variables, plus the given "NAME=value" entries.
std::vector<std::string> environmentWith(const std::vector<std::string>& drop,
                                         const std::vector<std::string>& add);

// Reads one line from fd within the timeout; nullopt on time-out or end of file.
std::optional<std::string> readLine(int fd, std::string& buffer, std::chrono::milliseconds timeout);

class DesktopSession {
 public:
  // Empty when Xvfb, dbus-daemon and python3 with dbus and gi are all here; else what is missing.
  static std::string missingTools();

  DesktopSession() = default;
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Starts the X server, the bus and the watcher; the error text, or empty on success.
  std::string start();

  const std::string& display() const { return display_; }
  const std::string& busAddress() const { return busAddress_; }
  // DISPLAY, DBUS_SESSION_BUS_ADDRESS and the like of this desktop, as "NAME=value".
  std::vector<std::string> desktopVariables() const;
  // The current environment with desktopVariables, WAYLAND_DISPLAY dropped.
  std::vector<std::string> environment() const;

  // The watcher's next report of the event kind (reports of other kinds wait for their own
  // next); nullopt on time-out or when the watcher reports an error.
  std::optional<nlohmann::json> next(const std::string& event,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends the watcher one command ("layout", "click <label>").
  void command(const std::string& line);
  // The menu as the bus shows it: the labels of the visible items, "-" for a separator.
  std::optional<std::vector<std::string>> visibleLabels();

 private:
  Child xserver_, bus_, watcher_;
  std::string display_, busAddress_, watcherBuffer_;
  std::deque<nlohmann::json> backlog_;
};

}  // namespace dokel::testing
