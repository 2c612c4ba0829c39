#include "app/signal_watcher.h"

#include <thread>

#include "app/process_exit.h"
#include "platform/termination.h"
#include "smartlog/exception_log.h"
#include "smartlog/smartlog.h"

namespace dokel::app {
void startSignalWatcher(std::function<void(platform::TerminationRequest)> shutdown,
                        std::function<void(int)> endProcess) {
  if (!platform::catchTerminationRequests()) return;

  std::thread([shutdown = std::move(shutdown), endProcess = std::move(endProcess)] {
    const platform::TerminationRequest request = platform::waitForTerminationRequest();
    // The process ends below whatever the shutdown did; an exception must not end it first
    // (and with another exit code) by escaping this task.
    try {
      if (shutdown) shutdown(request);
    } catch (...) {
      smartlog::logException(smartlog::kStartup, "Kapanış beklenmeyen bir hatayla kesildi", {},
                             std::current_exception());
    }
    try {
      if (endProcess) {
        endProcess(0);
        return;
      }
    } catch (...) {
      smartlog::logException(smartlog::kStartup, "Kapanış beklenmeyen bir hatayla kesildi", {},
                             std::current_exception());
    }
    exitProcess(0);
  }).detach();
}

}  // namespace dokel::app
