#include <windows.h>

#include <string>

#include "platform/environment.h"
#include "platform/windows/wide_text.h"

namespace dokel::platform {
namespace {

// Reads the process's own environment block through the wide API: the C runtime's narrow copy
// holds the ANSI code page's text, which cannot carry every letter of a user's profile path.
class ProcessEnvironment final : public Environment {
 public:
  std::string get(std::string_view name) const override {
    const std::wstring wideName = windows::widen(name);
    if (wideName.empty()) return {};
    std::wstring value(256, L'\0');
    for (;;) {
      ::SetLastError(ERROR_SUCCESS);
      const DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                static_cast<DWORD>(value.size()));
      if (n == 0) return {};  // unset, or set to the empty text
      if (n < value.size()) {
        value.resize(n);
        return windows::narrow(value);
      }
      value.resize(n);  // n counts the terminating zero when the buffer was too small
    }
  }
};

}  // namespace

const Environment& processEnvironment() {
  static const ProcessEnvironment env;
  return env;
}

}  // namespace dokel::platform
