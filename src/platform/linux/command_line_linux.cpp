#include "platform/command_line.h"

namespace dokel::platform {

// Linux hands the bytes over as they were given; the desktop's paths are UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv) {
  if (argc < 1 || argv == nullptr) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace dokel::platform
