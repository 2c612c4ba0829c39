#include "updatefeed/sha256_hex.h"

#include <openssl/sha.h>

#include "core/hex.h"

namespace dokel::updatefeed {

std::string fileSha256Hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace dokel::updatefeed
