#include "cades/digest.h"

#include <openssl/evp.h>

namespace dokel::cades {

Result<std::string> sha256(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha256(), nullptr) != 1) {
    return fail("sha256 failed");
  }
  return std::string(reinterpret_cast<const char*>(out), length);
}

}  // namespace dokel::cades
