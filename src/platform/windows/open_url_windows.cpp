#include <windows.h>

#include <string>
#include <vector>

#include "platform/open_url.h"
#include "platform/windows/system_programs.h"
#include "platform/windows/wide_text.h"
#include "platform/windows_commands.h"

namespace dokel::platform {

// cmd's start opens the URL with the user's default browser. The command interpreter's window is
// hidden and no console is created for it; the child is not waited for.
Status openUrl(const std::string& url) {
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  const std::vector<std::string> argv = windowsStartArguments(url);
  std::wstring commandLine = windows::widen(windowsCommandLine(argv));
  const std::wstring program = windows::desktopProgramPath(argv.front());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // By its full path in the system directory, never searched for.
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si,
                        &pi)) {
    return fail("start cmd: " + windows::systemErrorText(::GetLastError()));
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

}  // namespace dokel::platform
