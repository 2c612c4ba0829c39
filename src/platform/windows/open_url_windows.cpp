#include <windows.h>

#include <string>

#include "platform/open_url.h"
#include "platform/windows/wide_text.h"
#include "platform/windows_commands.h"

namespace dokel::platform {

// cmd's start opens the URL with the user's default browser. The command interpreter's window is
// hidden and no console is created for it; the child is not waited for.
Status openUrl(const std::string& url) {
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::wstring commandLine = windows::widen(windowsCommandLine(windowsStartArguments(url)));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // No application name: "cmd" is found the way a command line finds it.
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si,
                        &pi)) {
    return fail("start cmd: " + windows::systemErrorText(::GetLastError()));
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

}  // namespace dokel::platform
