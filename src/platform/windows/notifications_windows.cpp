#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/notifications.h"
#include "platform/windows/system_programs.h"
#include "platform/windows/wide_text.h"
#include "platform/windows_commands.h"
#include "platform/windows_toast_script.h"

namespace dokel::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// PowerShell shows the toast through the Windows Runtime and exits; waiting for it tells whether
// the script ran. Its window is hidden and no console is created for it.
Status runToastScript(const std::string& script) {
  const std::vector<std::string> argv = powershellArguments(script);
  std::wstring commandLine = windows::widen(windowsCommandLine(argv));
  const std::wstring program = windows::desktopProgramPath(argv.front());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si,
                        &pi)) {
    return fail("start powershell: " + windows::systemErrorText(::GetLastError()));
  }
  OwnedHandle process(pi.hProcess);
  OwnedHandle thread(pi.hThread);
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return fail("wait powershell: " + windows::systemErrorText(::GetLastError()));
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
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

}  // namespace dokel::platform
