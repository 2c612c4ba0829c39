#include <sys/utsname.h>

#include "platform/os_info.h"

namespace dokel::platform {

const char* osName() {
  return "linux";
}

std::string osVersion() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  return names.release;
}

}  // namespace dokel::platform
