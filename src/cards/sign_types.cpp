#include "cards/sign_types.h"

#include <openssl/crypto.h>

namespace dokel::cards {

void wipeSecret(std::string& secret) {
  // Growing to the capacity first makes every byte the string owns part of its size, so the
  // cleanse reaches bytes left over from an earlier, longer value too.
  secret.resize(secret.capacity());
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace dokel::cards
