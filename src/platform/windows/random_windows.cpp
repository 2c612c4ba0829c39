#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>

#include "platform/random.h"

namespace dokel::platform {

Status randomBytes(unsigned char* out, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(length - done, 1u << 30));
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, out + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
      return fail(std::string("BCryptGenRandom: status ") + code);
    }
    done += chunk;
  }
  return {};
}

}  // namespace dokel::platform
