// Plays what Windows does at log-off to the helper's hidden window: WM_QUERYENDSESSION (which it
// must accept), then WM_ENDSESSION; or, with the argument "close", a WM_CLOSE.
// Exit status 0 when the window was found (and agreed to end the session), 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/windows/session_window.h"

int main(int argc, char** argv) {
  using dokel::platform::windows::kSessionWindowClass;
  const bool close = argc > 1 && std::strcmp(argv[1], "close") == 0;
  HWND window = nullptr;
  // The helper may still be starting: up to 30 s for its window to appear.
  for (int i = 0; i < 300 && window == nullptr; ++i) {
    window = ::FindWindowW(kSessionWindowClass, nullptr);
    if (window == nullptr) ::Sleep(100);
  }
  if (window == nullptr) {
    std::fprintf(stderr, "no helper window\n");
    return 1;
  }
  if (close) return ::PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  DWORD_PTR agreed = 0;
  if (!::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000,
                             &agreed) ||
      agreed != TRUE) {
    std::fprintf(stderr, "the helper did not agree to end the session\n");
    return 1;
  }
  // The helper keeps this message until it has shut down, as Windows lets a program do; the
  // process then ends and the call fails or times out, which is expected.
  ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 1000, nullptr);
  return 0;
}
