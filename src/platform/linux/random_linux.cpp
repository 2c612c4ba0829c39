#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/random.h"

namespace dokel::platform {

Status randomBytes(unsigned char* out, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::getrandom(out + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("getrandom: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace dokel::platform
