#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/notifications.h"
#include "platform/windows/system_programs.h"
#include "platform/windows/wide_text.h"
#include "platform/windows_commands.h"
#include "platform/windows_toast_script.h"

namespace dokel::platform {
namespace {

// PowerShell shows the toast through the Windows Runtime and exits; waiting for it tells whether
// the script ran. Its window is hidden and no console is created for it.
Status runToastScript(const std::string& script) {
  auto process = windows::startHiddenDesktopProgram(powershellArguments(script));
  if (!process) return std::unexpected(process.error());
  if (::WaitForSingleObject(process->get(), INFINITE) != WAIT_OBJECT_0) {
    return fail("wait powershell: " + windows::systemErrorText(::GetLastError()));
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process->get(), &code)) {
    return fail("wait powershell: " + windows::systemErrorText(::GetLastError()));
  }
  if (code != 0) return fail("powershell: exit status " + std::to_string(code));
  return {};
}

// Toasts: a click opens the link through the system's protocol activation, so the program's
// opener and the icon file are not needed.
class ToastNotifier final : public Notifier {
 public:
  explicit ToastNotifier(std::string appId) : appId_(std::move(appId)) {}
  Status show(const std::string& title, const std::string& message,
              const std::string& link) override {
    return runToastScript(windowsToastScript(appId_, title, message, link));
  }

 private:
  const std::string appId_;
};

}  // namespace

Result<std::unique_ptr<Notifier>> startNotifier(NotifierOptions options) {
  return std::unique_ptr<Notifier>(new ToastNotifier(std::move(options.appName)));
}

Status notificationsReachUser(const std::string& appName) {
  const std::string location = "Software\\Classes\\AppUserModelId\\" + appName;
  HKEY key = nullptr;
  const LONG rc =
      ::RegOpenKeyExW(HKEY_CURRENT_USER, windows::widen(location).c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    return fail("toast notifier id not registered: HKCU\\" + location + ": " +
                windows::systemErrorText(static_cast<unsigned long>(rc)));
  }
  ::RegCloseKey(key);
  return {};
}

}  // namespace dokel::platform
