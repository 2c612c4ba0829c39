#include "platform/command_line.h"

#include <windows.h>

// After windows.h, whose types it uses.
#include <shellapi.h>

#include <memory>

#include "platform/windows/wide_text.h"

namespace dokel::platform {
namespace {

struct LocalFreeDeleter {
  void operator()(LPWSTR* block) const { ::LocalFree(block); }
};

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  std::unique_ptr<LPWSTR, LocalFreeDeleter> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!wide) {
    // Not expected; the code page's form is still better than nothing.
    if (argc < 1 || argv == nullptr) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(windows::narrow(wide.get()[i]));
  return args;
}

}  // namespace dokel::platform
