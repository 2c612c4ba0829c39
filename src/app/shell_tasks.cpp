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

void startShellTasks(int port, shell::PendingShellFile pending,
                     std::shared_ptr<const state::PrefsStore> prefs, shell::ShellDesktop desktop) {
  startTask("Sağ tık menüsü ayarı uygulanamadı", [prefs = std::move(prefs)] {
    if (prefs) {
      shell::syncShellMenu(*prefs);
    } else {
      shell::syncShellMenu(state::PrefsStore(std::string()));
    }
  });
  if (!pending) return;
  startTask("Sağ tık menüsünden gelen dosya açılamadı", [port, file = std::move(*pending),
                                                         desktop = std::move(desktop)] {
    shell::deliverShellFileAfterStart(port, file.intent, file.file.name, file.file.data, desktop);
  });
}

}  // namespace dokel::app
