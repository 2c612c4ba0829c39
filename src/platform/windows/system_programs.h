#pragma once

// Programs of Windows itself (cmd, PowerShell, msiexec) are started by their full path in the
// system directory: a bare name would be searched first in the program's own directory and the
// current directory, where anyone who can write a file could plant a program of that name.

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"

namespace dokel::platform::windows {

// The system directory (C:\Windows\System32) joined with relative, in UTF-16; empty when the
// system directory cannot be read.
std::wstring systemProgramPath(std::wstring_view relative);

// The full path of a program named by argv[0] of the desktop operations: "cmd" and "powershell"
// map to their places in the system directory; any other name is returned unchanged.
std::wstring desktopProgramPath(std::string_view name);

struct ProcessHandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using OwnedProcessHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, ProcessHandleCloser>;

// Starts the desktop program argv[0] (by desktopProgramPath) with argv, its window hidden and no
// console made for it; returns its process handle.
Result<OwnedProcessHandle> startHiddenDesktopProgram(const std::vector<std::string>& argv);

}  // namespace dokel::platform::windows
