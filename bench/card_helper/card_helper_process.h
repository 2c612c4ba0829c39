#pragma once

// The helper's server (startServer: the routes, the card watcher, the event hub) run in a child
// process over two modules, a SoftHSM2 token and the fake PKCS#11 module, so that the child's CPU
// time is the helper's alone. The fake module has one reader (slot kFakeSlot) holding no card;
// the parent changes it through a command pipe, since the fake module's state lives in the child.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace dokel::bench {

inline constexpr std::uint64_t kFakeSlot = 3;

class CardHelperProcess {
 public:
  // Makes the SoftHSM2 tokens (in this process, before the fork) and forks the child. Call
  // before this process starts a thread.
  CardHelperProcess();
  ~CardHelperProcess();  // ends the child and waits for it
  CardHelperProcess(const CardHelperProcess&) = delete;
  CardHelperProcess& operator=(const CardHelperProcess&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& failure() const { return failure_; }

  // Puts a card into the fake reader or takes it out; returns the steady-clock time at which the
  // child made the change (the clock is the system's monotonic one, shared by both processes).
  std::chrono::steady_clock::time_point insertCard();
  std::chrono::steady_clock::time_point removeCard();
  // User plus system CPU time of the child so far, all its threads, in microseconds.
  std::int64_t cpuMicros();

 private:
  std::int64_t ask(char command);

  pid_t pid_ = -1;
  int port_ = 0;
  int commands_ = -1;  // to the child
  int answers_ = -1;   // from the child
  std::string failure_;
};

}  // namespace dokel::bench
