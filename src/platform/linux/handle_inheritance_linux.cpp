#include <fcntl.h>

#include "platform/handle_inheritance.h"

namespace dokel::platform {

void keepFromChildProcesses(std::uintptr_t handle) {
  const int fd = static_cast<int>(handle);
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace dokel::platform
