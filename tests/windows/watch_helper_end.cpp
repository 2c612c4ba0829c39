// Watches a running helper end and tells whether its notification-area icon went before its
// process did. A process that ends with its icon still there leaves it to the shell: Windows shows
// it until the mouse passes over it; Wine removes it a moment later, so it can only be seen at the
// moment the process has ended.
//   watch_helper_end   prints "ready" once it watches (the helper may be ended from then on)
// Under Wine on an X display without a system tray of its own, each icon is a window of the class
// below, a child of Wine's stand-alone tray window (a top-level one where the display has a tray).
// Exit status 0 when the helper's icon was gone when its process ended, 1 when it was still there,
// 2 when there was nothing to watch (no helper, no icon) or the helper did not end.
#include <windows.h>

#include <cstdio>

#include "platform/windows/tray_notify_icon.h"

namespace {

constexpr wchar_t kWineIconClass[] = L"__winex11_tray_icon";
constexpr wchar_t kWineTrayClass[] = L"__winex11_standalone_tray";

int countIn(HWND parent) {
  int n = 0;
  for (HWND icon = nullptr; (icon = ::FindWindowExW(parent, icon, kWineIconClass, nullptr));) ++n;
  return n;
}

int countIcons() {
  int n = countIn(nullptr);
  if (HWND tray = ::FindWindowW(kWineTrayClass, nullptr)) n += countIn(tray);
  return n;
}

}  // namespace

int main() {
  // The helper may still be starting: up to 30 s for its tray window.
  HWND window = nullptr;
  for (int i = 0; i < 300 && window == nullptr; ++i) {
    window = ::FindWindowW(dokel::platform::windows::kTrayWindowClass, nullptr);
    if (window == nullptr) ::Sleep(100);
  }
  DWORD pid = 0;
  if (window == nullptr || ::GetWindowThreadProcessId(window, &pid) == 0) {
    std::fprintf(stderr, "no helper tray window\n");
    return 2;
  }
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) {
    std::fprintf(stderr, "cannot watch the helper's process\n");
    return 2;
  }
  const int before = countIcons();
  if (before == 0) {
    std::fprintf(stderr, "the helper shows no icon\n");
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  // Long enough for an update's download and hand-off.
  if (::WaitForSingleObject(process, 120000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "the helper did not end\n");
    return 2;
  }
  const int after = countIcons();
  ::CloseHandle(process);
  if (after >= before) {
    std::fprintf(stderr,
                 "the helper's icon outlived its process (%d icons before, %d at its end)\n",
                 before, after);
    return 1;
  }
  return 0;
}
