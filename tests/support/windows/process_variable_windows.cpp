#include <stdlib.h>
#include <windows.h>

#include "platform/windows/wide_text.h"
#include "support/scoped_env.h"

namespace dokel::testing {

// Both the C runtime's copy and the process's own block, which the program reads as UTF-16.
void setProcessVariable(const std::string& name, const char* value) {
  const std::wstring wideName = platform::windows::widen(name);
  const std::wstring wideValue =
      value != nullptr ? platform::windows::widen(value) : std::wstring();
  ::_wputenv_s(wideName.c_str(), wideValue.c_str());
  ::SetEnvironmentVariableW(wideName.c_str(), value != nullptr ? wideValue.c_str() : nullptr);
}

}  // namespace dokel::testing
