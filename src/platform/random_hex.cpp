#include <vector>

#include "core/hex.h"
#include "platform/random.h"

namespace dokel::platform {

Result<std::string> randomHex(std::size_t byteCount) {
  std::vector<unsigned char> bytes(byteCount);
  if (auto ok = randomBytes(bytes.data(), bytes.size()); !ok) return fail(ok.error());
  return hexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace dokel::platform
