#include "app/run_ui.h"

#include <condition_variable>
#include <mutex>

#include "app/signal_watcher.h"

namespace dokel::app {
namespace {

std::mutex quitMu;
std::condition_variable quitChanged;
bool quitRequested = false;

}  // namespace

void runUI(const Config& config, std::shared_ptr<cards::readerAggregator> aggregator,
           shutdownFn shutdown) {
  (void)config;      // the tray and the start-up greeting read it
  (void)aggregator;  // the tray's status line reads it
  startSignalWatcher(shutdown);
  // The start-up helpers (first-run page or greeting) start here, then the tray takes over
  // this thread. Until the tray exists, the thread waits for a quit request.
  std::unique_lock lock(quitMu);
  quitChanged.wait(lock, [] { return quitRequested; });
}

void requestQuit() {
  std::lock_guard lock(quitMu);
  quitRequested = true;
  quitChanged.notify_all();
}

}  // namespace dokel::app
