#include "platform/windows/hidden_window.h"

#include "platform/windows/wide_text.h"

namespace dokel::platform::windows {

Result<HWND> createHiddenWindow(const wchar_t* className, WNDPROC procedure, void* param) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = className;
  if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("register the window class: " + systemErrorText(::GetLastError()));
  }
  HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, className, L"Nuvari DOKEL Helper", WS_POPUP, 0,
                                  0, 0, 0, nullptr, nullptr, instance, param);
  if (window == nullptr) return fail("create the window: " + systemErrorText(::GetLastError()));
  return window;
}

}  // namespace dokel::platform::windows
