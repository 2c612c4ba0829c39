#include "app/shell_tasks.h"

#include <functional>
#include <thread>

#include "shell/hand_off.h"
#include "shell/shell_menu_switch.h"
#include "smartlog/exception_log.h"
#include "smartlog/smartlog.h"

namespace dokel::app {
namespace {

// Runs body on a detached task; nothing escapes it, and a task that cannot start is logged.
void startTask(std::string_view failureMessage, std::function<void()> body) {
  try {
    std::thread([failureMessage, body = std::move(body)] {
      try {
        body();
      } catch (...) {
        smartlog::logException(smartlog::kUi, failureMessage, {}, std::current_exception());
      }
    }).detach();
  } catch (...) {
    smartlog::logException(smartlog::kUi, failureMessage, {}, std::current_exception());
  }
}

}  // namespace

void startShellTasks(int port, shell::PendingShellFile pending) {
  startTask("Sağ tık menüsü ayarı uygulanamadı", [] { shell::syncShellMenu(); });
  if (!pending) return;
  startTask("Sağ tık menüsünden gelen dosya açılamadı", [port, file = std::move(*pending)] {
    shell::deliverShellFileAfterStart(port, file.intent, file.file.name, file.file.data,
                                      shell::processDesktop());
  });
}

}  // namespace dokel::app
