#include "platform/windows/session_window.h"

#include <thread>

#include "platform/windows/wide_text.h"

namespace dokel::platform::windows {
namespace {

HANDLE sessionRequestEvent = nullptr;

LRESULT CALLBACK sessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      // The helper keeps nothing the user could lose: the session may end.
      return TRUE;
    case WM_ENDSESSION:
      if (wParam == FALSE) return 0;  // another program refused: the session goes on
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

struct StartOutcome {
  HANDLE done = nullptr;
  DWORD error = ERROR_SUCCESS;
};

void runSessionWindow(StartOutcome* outcome) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = sessionWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kSessionWindowClass;
  HWND window = nullptr;
  if (::RegisterClassExW(&windowClass) != 0) {
    // Top-level (no parent) so that session-end broadcasts reach it; never shown.
    window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kSessionWindowClass, L"Nuvari DOKEL Helper",
                               WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  }
  outcome->error = window == nullptr ? ::GetLastError() : ERROR_SUCCESS;
  ::SetEvent(outcome->done);  // outcome belongs to the starter from here on
  if (window == nullptr) return;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

Status startSessionWindow(HANDLE requestEvent) {
  sessionRequestEvent = requestEvent;
  StartOutcome outcome;
  outcome.done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (outcome.done == nullptr) {
    return fail("CreateEvent: " + systemErrorText(::GetLastError()));
  }
  try {
    std::thread(runSessionWindow, &outcome).detach();
  } catch (const std::system_error& e) {
    ::CloseHandle(outcome.done);
    return fail(std::string("session window thread: ") + e.what());
  }
  ::WaitForSingleObject(outcome.done, INFINITE);
  ::CloseHandle(outcome.done);
  if (outcome.error != ERROR_SUCCESS) {
    return fail("session window: " + systemErrorText(outcome.error));
  }
  return {};
}

}  // namespace dokel::platform::windows
