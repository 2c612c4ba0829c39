#pragma once

// The trust data built into the program. The definitions are generated at build time from the
// files named by the NUVARIDOKEL_TRUST_* build settings (see embed_trust_data.cmake).

#include <cstddef>

namespace dokel::trustroots::embedded {

struct File {
  const char* name;
  const unsigned char* data;
  std::size_t size;
};

extern const unsigned char kDeposit[];
extern const std::size_t kDepositSize;
extern const char kDepositSha256[];  // expected digest, 64 lowercase hexadecimal digits

extern const File kExtraRoots[];
extern const std::size_t kExtraRootsCount;
extern const File kExtraIntermediates[];
extern const std::size_t kExtraIntermediatesCount;

}  // namespace dokel::trustroots::embedded
