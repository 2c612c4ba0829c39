#include <winsock2.h>

#include "platform/listening_port.h"
#include "platform/windows/wide_text.h"

namespace dokel::platform {

Status claimListeningAddress(std::uintptr_t socket) {
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return fail("SO_EXCLUSIVEADDRUSE: " + windows::systemErrorText(::WSAGetLastError()));
  }
  return {};
}

}  // namespace dokel::platform
