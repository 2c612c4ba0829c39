#pragma once

// The hidden window through which Windows tells a GUI program that the session ends (log-off,
// restart, shut-down) and through which WM_CLOSE asks it to quit. A program without a console
// learns of these only through a top-level window: message-only windows get no broadcasts.

#include <windows.h>

#include <atomic>

#include "core/error.h"

namespace dokel::platform::windows {

// The window's class name, for whoever needs to find the helper's window (tests, an installer).
inline constexpr wchar_t kSessionWindowClass[] = L"NuvariDokelHelperSession";

// Starts a thread that owns a hidden, never shown top-level window. WM_CLOSE and a WM_ENDSESSION
// that ends the session set requestEvent (the latter sets sessionEnding first);
// WM_QUERYENDSESSION agrees. On WM_ENDSESSION the window
// keeps the system waiting (the process is ended once the handler returns) until the process ends
// itself after its shutdown. Returns at once; the thread's failure to make the window (no desktop)
// leaves these requests to their defaults.
Status startSessionWindow(HANDLE requestEvent, std::atomic<bool>* sessionEnding);

}  // namespace dokel::platform::windows
