#include "app/service_mode.h"

#include "app/background_services.h"
#include "app/fail_startup.h"
#include "app/process_exit.h"
#include "app/run_ui.h"
#include "app/shutdown.h"
#include "app/start_server.h"
#include "cards/sign_telemetry_hook.h"
#include "core/version.h"
#include "platform/termination.h"
#include "shell/hand_off.h"
#include "smartlog/exception_log.h"
#include "smartlog/smartlog.h"
#include "state/config.h"
#include "state/user_state.h"
#include "telemetry/process_telemetry.h"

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
int serve(const std::string& logPath, shell::PendingShellFile& pending) {
  smartlog::info(smartlog::kStartup, "Nuvari DOKEL Helper başladı",
                 std::string("version=") + kVersion + " logPath=" + logPath);

  auto settingsPath = state::configPath();
  if (!settingsPath) {
    smartlog::error(smartlog::kStartup, "Çalıştırılabilir dosya konumu bulunamadı",
                    settingsPath.error().text());
    failStartup(pending);
  }

  auto config = state::loadConfig(*settingsPath);
  if (!config) {
    smartlog::error(smartlog::kStartup, "Yapılandırma dosyası okunamadı",
                    "path=" + *settingsPath + " err=" + config.error().text());
    failStartup(pending);
  }

  // The telemetry object is made with the user state; signings are counted from here on.
  state::loadUserState(telemetry::setUpProcessTelemetry);
  cards::setSignOutcomeRecorder(telemetry::recordSigns);

  auto started = startServer(*config);
  if (!started) {
    smartlog::error(smartlog::kStartup, "HTTP sunucu başlatılamadı", started.error().text());
    // Another helper may be starting at the same moment (two verbs clicked at once): it gets
    // the file, and then this process ends normally.
    if (pending &&
        shell::handOffWhenHelperStarts(*pending, config->Port, shell::processDesktop())) {
      return 0;
    }
    exitProcess(1);
  }
  smartlog::info(smartlog::kHttp, "HTTP sunucu çalışıyor", "addr=" + started->address);

  ShutdownFn shutdown =
      makeShutdownFunction([server = started->server](std::chrono::milliseconds grace) {
        return server->shutdown(grace);
      });
  publishShutdownFunction(shutdown);

  startBackgroundServices(*config, started->aggregator, std::move(pending));
  runUI(*config, started->aggregator, certDaysLeftOf(started->certWarnings), shutdown);

  shutdown();
  return 0;
}

}  // namespace

int runServiceMode(shell::PendingShellFile pendingShellFile) {
  const std::string logPath = smartlog::defaultLogPath();
  auto logger = smartlog::newLogger(logPath, &smartlog::sharedRing());
  if (!logger) {
    std::fprintf(stderr, "log setup failed: %s\n", logger.error().text().c_str());
    failStartup(pendingShellFile);
  }
  smartlog::setProcessLogger(*logger);
  LogCloser closeLogOnReturn{*logger};
  discardLibraryOutput();

  // The main thread must not end the process through an escaping exception either: that would
  // skip the shutdown and leave no trace in the log.
  try {
    return serve(logPath, pendingShellFile);
  } catch (...) {
    smartlog::logException(smartlog::kStartup, "Beklenmeyen hata; Nuvari DOKEL Helper kapatılıyor",
                           {}, std::current_exception());
  }
  try {
    if (ShutdownFn shutdown = publishedShutdownFunction()) shutdown();
  } catch (...) {
    // Only the copy of the function can throw (out of memory): end without it.
  }
  (*logger)->close();
  exitProcess(1);
}

}  // namespace dokel::app
