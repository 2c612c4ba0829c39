#include "platform/windows/session_window.h"

#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include "platform/windows/hidden_window.h"

namespace dokel::platform::windows {
namespace {

// Process-wide because the window procedure is a plain C callback that can reach nothing else.
HANDLE sessionRequestEvent = nullptr;
std::atomic<bool>* sessionEndingFlag = nullptr;

LRESULT CALLBACK sessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      // The helper keeps nothing the user could lose: the session may end.
      return TRUE;
    case WM_ENDSESSION:
      if (wParam == FALSE) return 0;  // another program refused: the session goes on
      if (sessionEndingFlag != nullptr) *sessionEndingFlag = true;
      ::SetEvent(sessionRequestEvent);
      // Windows ends the process as soon as this returns; the shutdown runs on the watcher's
      // task, which ends the process itself when it is done.
      ::Sleep(INFINITE);
      return 0;
    case WM_CLOSE:
      // No DestroyWindow: the window lives as long as the process, which is ending.
      ::SetEvent(sessionRequestEvent);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

void runSessionWindow() {
  // Top-level (no parent) so that session-end broadcasts reach it; never shown. Without memory
  // for the error text there is no window either: the requests keep their defaults.
  try {
    if (!createHiddenWindow(kSessionWindowClass, sessionWindowProc)) return;
  } catch (...) {
    return;
  }
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

Status startSessionWindow(HANDLE requestEvent, std::atomic<bool>* sessionEnding) {
  sessionRequestEvent = requestEvent;
  sessionEndingFlag = sessionEnding;
  // Not waited for: making a window may wait on the desktop, and start-up must not.
  try {
    std::thread(runSessionWindow).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("session window thread: ") + e.what());
  }
  return {};
}

}  // namespace dokel::platform::windows
