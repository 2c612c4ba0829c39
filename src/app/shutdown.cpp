#include "app/shutdown.h"

#include <memory>
#include <mutex>

#include "smartlog/smartlog.h"

namespace dokel::app {
namespace {

std::mutex publishedMu;
shutdownFn published;

}  // namespace

shutdownFn makeShutdownFunction(ServerStopper stopServer, std::chrono::milliseconds grace) {
  // std::call_once makes concurrent callers wait for the first one's body to finish.
  auto once = std::make_shared<std::once_flag>();
  return [once, stopServer = std::move(stopServer), grace] {
    std::call_once(*once, [&] {
      smartlog::info(smartlog::kStartup, "Kapanış başlatıldı");
      Status stopped = stopServer(grace);
      if (!stopped) {
        smartlog::warning(smartlog::kHttp, "Bağlantılar tamamlanamadan kapatıldı",
                          stopped.error().text());
      }
      smartlog::info(smartlog::kStartup, "Durduruldu");
    });
  };
}

void publishShutdownFunction(shutdownFn fn) {
  std::lock_guard lock(publishedMu);
  published = std::move(fn);
}

shutdownFn publishedShutdownFunction() {
  std::lock_guard lock(publishedMu);
  return published;
}

}  // namespace dokel::app
