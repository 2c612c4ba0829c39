#include <windows.h>

#include "platform/windows/system_programs.h"
#include "platform/windows/wide_text.h"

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

}  // namespace dokel::platform::windows
