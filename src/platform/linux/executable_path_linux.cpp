#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/executable_path.h"

namespace dokel::platform {

Result<std::string> executablePath() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      return fail(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
    }
    if (static_cast<std::size_t>(n) < buf.size()) {
      return std::string(buf.data(), static_cast<std::size_t>(n));
    }
    buf.resize(buf.size() * 2);  // the link may have been cut short
  }
}

}  // namespace dokel::platform
