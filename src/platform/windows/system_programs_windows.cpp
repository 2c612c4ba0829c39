#include <windows.h>

#include "platform/windows/system_programs.h"
#include "platform/windows/wide_text.h"
#include "platform/windows_commands.h"

namespace dokel::platform::windows {

std::wstring systemProgramPath(std::wstring_view relative) {
  wchar_t directory[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(directory, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::wstring path(directory, n);
  if (path.back() != L'\\') path += L'\\';
  path += relative;
  return path;
}

std::wstring desktopProgramPath(std::string_view name) {
  if (name == "cmd") return systemProgramPath(L"cmd.exe");
  if (name == "powershell") return systemProgramPath(L"WindowsPowerShell\\v1.0\\powershell.exe");
  return widen(name);
}

Result<OwnedProcessHandle> startHiddenDesktopProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program to start");
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::wstring commandLine = widen(windowsCommandLine(argv));
  const std::wstring program = desktopProgramPath(argv.front());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // By its full path in the system directory, never searched for.
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si,
                        &pi)) {
    return fail("start " + argv.front() + ": " + systemErrorText(::GetLastError()));
  }
  ::CloseHandle(pi.hThread);
  return OwnedProcessHandle(pi.hProcess);
}

}  // namespace dokel::platform::windows
