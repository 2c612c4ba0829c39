#include "app/shutdown.h"

#include <memory>
#include <mutex>

#include "smartlog/exception_log.h"
#include "smartlog/smartlog.h"

namespace dokel::app {
ShutdownFn makeShutdownFunction(ServerStopper stopServer, std::chrono::milliseconds grace) {
  // std::call_once makes concurrent callers wait for the first one's body to finish.
  auto once = std::make_shared<std::once_flag>();
  return [once, stopServer = std::move(stopServer), grace] {
    std::call_once(*once, [&]() noexcept {
      // Whoever calls (the tray, the signal watcher, the updater) gets no exception back, and
      // the body counts as done even when the stop failed, so it never runs twice.
      try {
        smartlog::info(smartlog::kStartup, "Kapanış başlatıldı");
        Status stopped = stopServer(grace);
        if (!stopped) {
          smartlog::warning(smartlog::kHttp, "Bağlantılar tamamlanamadan kapatıldı",
                            stopped.error().text());
        }
      } catch (...) {
        smartlog::logException(smartlog::kStartup, "Kapanış beklenmeyen bir hatayla kesildi", {},
                               std::current_exception());
      }
      try {
        smartlog::info(smartlog::kStartup, "Durduruldu");
      } catch (...) {
        // Out of memory for the last line: the stop itself is done.
      }
    });
  };
}

}  // namespace dokel::app
