#pragma once

// Programs of Windows itself (cmd, PowerShell, msiexec) are started by their full path in the
// system directory: a bare name would be searched first in the program's own directory and the
// current directory, where anyone who can write a file could plant a program of that name.

#include <string>
#include <string_view>

namespace dokel::platform::windows {

// The system directory (C:\Windows\System32) joined with relative, in UTF-16; empty when the
// system directory cannot be read.
std::wstring systemProgramPath(std::wstring_view relative);

// The full path of a program named by argv[0] of the desktop operations: "cmd" and "powershell"
// map to their places in the system directory; any other name is returned unchanged.
std::wstring desktopProgramPath(std::string_view name);

}  // namespace dokel::platform::windows
