#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/openssl_ptr.h"

namespace dokel::cades {

// SHA-256 of bytes: 32 raw bytes.
Result<std::string> sha256(std::string_view bytes);

// SHA-256 over bytes that arrive in pieces, so that a document is hashed as it is decoded and
// never held whole.
class Sha256Stream {
 public:
  Sha256Stream();
  void update(std::string_view bytes);
  // The digest of everything given since the start or the last reset; the stream then starts
  // over. Fails if the digest could not be set up or computed.
  Result<std::string> finish();
  void reset();

 private:
  EvpMdCtxPtr ctx_;
  bool broken_ = false;
};

// What a signature needs of the document's content: a detached signature carries only its
// digest, and the existing signers of a file are compared with SHA-256 whatever algorithm they
// name, so SHA-256 is the one digest ever needed.
struct ContentDigest {
  std::string sha256;  // 32 raw bytes
};

Result<ContentDigest> contentDigestOf(std::string_view content);

}  // namespace dokel::cades
