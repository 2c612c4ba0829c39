#pragma once

// The helper's hidden windows: never shown, top-level so that the system's broadcasts
// (session end, "TaskbarCreated") reach them.

#include <windows.h>

#include "core/error.h"

namespace dokel::platform::windows {

// Registers className with procedure (a class already registered by an earlier window of the
// process is used as it is) and makes a hidden top-level window of it on the calling thread, which
// must then run its messages. param reaches the procedure as WM_NCCREATE's lpCreateParams.
Result<HWND> createHiddenWindow(const wchar_t* className, WNDPROC procedure, void* param = nullptr);

}  // namespace dokel::platform::windows
