#include "app/service_mode.h"

#include "app/background_services.h"
#include "app/fail_startup.h"
#include "app/process_exit.h"
#include "app/run_ui.h"
#include "app/shutdown.h"
#include "app/start_server.h"
#include "core/version.h"
#include "platform/termination.h"
#include "shell/hand_off.h"
#include "smartlog/exception_log.h"
#include "smartlog/smartlog.h"
#include "state/config.h"

namespace dokel::app {
namespace {

// Libraries that print diagnostics of their own write them to the standard error stream; once
// the log is open, nothing of that kind is wanted anywhere.
void discardLibraryOutput() {
  platform::discardStandardError();
}

// Closes the log when the entry point returns normally.
struct LogCloser {
  std::shared_ptr<smartlog::SmartLogger> logger;
  ~LogCloser() { logger->close(); }
};

// Everything after the log is open: configuration, server, background services, the tray.
int serve(const std::string& logPath, shell::PendingShellFile& pending,
          const std::shared_ptr<Services>& services) {
  const shell::ShellDesktop desktop = shell::processDesktop(services->notifications);
  smartlog::info(smartlog::kStartup, "Nuvari DOKEL Helper başladı",
                 std::string("version=") + kVersion + " logPath=" + logPath);

  auto settingsPath = state::configPath();
  if (!settingsPath) {
    smartlog::error(smartlog::kStartup, "Çalıştırılabilir dosya konumu bulunamadı",
                    settingsPath.error().text());
    failStartup(pending, desktop);
  }

  auto config = state::loadConfig(*settingsPath);
  if (!config) {
    smartlog::error(smartlog::kStartup, "Yapılandırma dosyası okunamadı",
                    "path=" + *settingsPath + " err=" + config.error().text());
    failStartup(pending, desktop);
  }

  // The preferences, and the telemetry object over them (signings are counted once the server's
  // aggregator exists).
  services->loadUserState();

  auto started = startServer(*config, services);
  if (!started) {
    smartlog::error(smartlog::kStartup, "HTTP sunucu başlatılamadı", started.error().text());
    // Another helper may be starting at the same moment (two verbs clicked at once): it gets
    // the file, and then this process ends normally.
    if (pending && shell::handOffWhenHelperStarts(*pending, config->Port, desktop)) {
      return 0;
    }
    exitProcess(1);
  }
  smartlog::info(smartlog::kHttp, "HTTP sunucu çalışıyor", "addr=" + started->address);

  ShutdownFn shutdown =
      makeShutdownFunction([server = started->server](std::chrono::milliseconds grace) {
        return server->shutdown(grace);
      });
  services->publishShutdown(shutdown);

  startBackgroundServices(*config, started->aggregator, std::move(pending), services);
  runUI(*config, started->aggregator, certDaysLeftOf(started->certWarnings), shutdown, services);

  shutdown();
  return 0;
}

}  // namespace

int runServiceMode(shell::PendingShellFile pendingShellFile, std::shared_ptr<Services> services) {
  const std::string logPath = smartlog::defaultLogPath();
  auto logger = smartlog::newLogger(logPath, &smartlog::sharedRing());
  if (!logger) {
    std::fprintf(stderr, "log setup failed: %s\n", logger.error().text().c_str());
    failStartup(pendingShellFile, shell::processDesktop(services->notifications));
  }
  smartlog::setProcessLogger(*logger);
  LogCloser closeLogOnReturn{*logger};
  discardLibraryOutput();

  // The main thread must not end the process through an escaping exception either: that would
  // skip the shutdown and leave no trace in the log.
  try {
    return serve(logPath, pendingShellFile, services);
  } catch (...) {
    smartlog::logException(smartlog::kStartup, "Beklenmeyen hata; Nuvari DOKEL Helper kapatılıyor",
                           {}, std::current_exception());
  }
  try {
    services->shutDown();
  } catch (...) {
    // Only the copy of the function can throw (out of memory): end without it.
  }
  (*logger)->close();
  exitProcess(1);
}

}  // namespace dokel::app
