#include <windows.h>

#include <string>

#include "platform/executable_path.h"
#include "platform/windows/wide_text.h"

namespace dokel::platform {

Result<std::string> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      return fail("GetModuleFileName: " + windows::systemErrorText(::GetLastError()));
    }
    // A full buffer means the name may have been cut short.
    if (n < buffer.size()) {
      buffer.resize(n);
      return windows::narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace dokel::platform
