// Plays to a running helper what Windows and its user do through its hidden windows:
//   post_to_helper endsession   log-off: WM_QUERYENDSESSION (which it must accept), WM_ENDSESSION
//   post_to_helper close        WM_CLOSE, as taskkill without /f sends it
//   post_to_helper item N       a choice of the tray menu's N-th item (counted from 1, separators
//                               included, in the order the menu adds them)
// Exit status 0 when the window was found (and agreed to end the session), 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/windows/session_window.h"
#include "platform/windows/tray_notify_icon.h"

namespace {

// The helper may still be starting: up to 30 s for its window to appear.
HWND findWindow(const wchar_t* windowClass) {
  for (int i = 0; i < 300; ++i) {
    if (HWND window = ::FindWindowW(windowClass, nullptr)) return window;
    ::Sleep(100);
  }
  std::fprintf(stderr, "no helper window\n");
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dokel::platform::windows;
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "item") == 0 && argc > 2) {
    HWND tray = findWindow(kTrayWindowClass);
    const auto item = static_cast<dokel::platform::TrayItem>(std::atoi(argv[2]));
    return tray != nullptr && ::PostMessageW(tray, WM_COMMAND, trayCommandId(item), 0) ? 0 : 1;
  }
  HWND window = findWindow(kSessionWindowClass);
  if (window == nullptr) return 1;
  if (std::strcmp(mode, "close") == 0) return ::PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  if (std::strcmp(mode, "endsession") != 0) {
    std::fprintf(stderr, "usage: post_to_helper endsession|close|item N\n");
    return 2;
  }
  DWORD_PTR agreed = 0;
  if (!::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000,
                             &agreed) ||
      agreed != TRUE) {
    std::fprintf(stderr, "the helper did not agree to end the session\n");
    return 1;
  }
  // Posted, not sent: the helper keeps WM_ENDSESSION until it has shut down, as Windows lets a
  // program do, and a sent message whose sender gave up waiting may be dropped.
  return ::PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF) ? 0 : 1;
}
