#pragma once

// A private D-Bus bus (a dbus-daemon of its own) with a test notification server on it: it owns
// org.freedesktop.Notifications, records every Notify call and emits the signals a user's click
// or a closed notification would.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dokel::testing {

struct NotifyCall {
  std::string appName;
  std::string icon;
  std::string title;
  std::string body;
  std::vector<std::string> actions;
};

// A dbus-daemon listening on a fresh socket, stopped with the object.
class PrivateBus {
 public:
  // Whether dbus-daemon can be found on PATH.
  static bool available();
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // Stops the daemon now (the bus goes away under its clients).
  void stop();

 private:
  std::string configPath_;
  std::string address_;
  int pid_ = -1;
};

class FakeNotificationServer {
 public:
  // Serves on the bus at address, announcing the given capabilities.
  FakeNotificationServer(const std::string& address, std::vector<std::string> capabilities);
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  // Waits until at least count calls arrived or the limit passed; returns the calls.
  std::vector<NotifyCall> waitForCalls(std::size_t count, std::chrono::seconds limit);
  // The ids handed out, in call order, start at 1.
  void emitActionInvoked(std::uint32_t id, const std::string& actionKey);
  void emitClosed(std::uint32_t id);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dokel::testing
