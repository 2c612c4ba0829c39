#pragma once

// The tray's part in the end of the process. The tray runs on the entry point's thread, but the
// process is often ended from another one (a signal, the session's end or WM_CLOSE, the hand-off
// to the updater); ending it there while the tray's loop still runs leaves the notification-area
// icon behind until the mouse passes over it. Whoever ends the process first has the tray quit
// and waits until the tray's own loop has returned: the icon is gone then (the notification-area
// tray removes it there; a status-notifier item goes with the process's bus connection anyway).
// What the loop's caller does after that (ending its tasks, some perhaps waiting behind a card
// that is signing) is not waited for.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/termination.h"
#include "platform/tray_facility.h"

namespace dokel::app {

class TrayLifetime {
 public:
  // On the tray's thread: make builds the tray (its icon shows from then on; a null tray is
  // none), loop runs it until it quits, and the tray is destroyed before run returns. A quit
  // requested before make has returned ends the loop at once.
  void run(const std::function<std::unique_ptr<platform::TrayFacility>()>& make,
           const std::function<void(platform::TrayFacility&)>& loop);

  // Makes the loop quit, now or as soon as it runs. Any thread.
  void requestQuit();

  // requestQuit, then waits at most limit until the tray's loop has returned. Returns at once
  // when no tray is being made or running, or when called on the tray's own thread. False when
  // the limit passed first.
  bool quitAndWait(std::chrono::milliseconds limit);

  // The tray's part in a request from outside to end the process: quitAndWait, so that the icon
  // is gone before the process is. At the session's end only requestQuit: the system is waiting
  // for the process, the notification area goes with the session, and a shell that is ending
  // may not answer the removal. False when the wait's limit passed first.
  bool endFor(platform::TerminationRequest request, std::chrono::milliseconds limit);

 private:
  enum class Phase { Before, Up, LoopEnded };

  class LoopWatch;
  void markLoopEnded();

  std::mutex mu_;
  std::condition_variable loopEnded_;
  Phase phase_ = Phase::Before;
  bool quitRequested_ = false;
  platform::TrayFacility* tray_ = nullptr;
  std::thread::id trayThread_;
};

}  // namespace dokel::app
