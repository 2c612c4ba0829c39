#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "platform/listening_port.h"

namespace dokel::platform {

Status claimListeningAddress(std::uintptr_t socket) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail("SO_REUSEADDR: " + std::generic_category().message(errno));
  }
  return {};
}

}  // namespace dokel::platform
