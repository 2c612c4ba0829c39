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

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  reset();
}

void Sha256Stream::reset() {
  broken_ = !ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1;
}

void Sha256Stream::update(std::string_view bytes) {
  if (broken_ || bytes.empty()) return;
  broken_ = EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1;
}

Result<std::string> Sha256Stream::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = !broken_ && EVP_DigestFinal_ex(ctx_.get(), out, &length) == 1;
  reset();
  if (!ok) return fail("sha256 failed");
  return std::string(reinterpret_cast<const char*>(out), length);
}

Result<ContentDigest> contentDigestOf(std::string_view content) {
  auto digest = sha256(content);
  if (!digest) return std::unexpected(digest.error());
  return ContentDigest{std::move(*digest)};
}

}  // namespace dokel::cades
