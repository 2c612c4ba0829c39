#include "trustroots/embedded_trust_data.h"
#include "trustroots/trust_roots.h"

namespace dokel::trustroots {
namespace {

std::string bytesOf(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

TrustDir embeddedDir(const char* name, const embedded::File* files, std::size_t count) {
  std::vector<TrustFile> list;
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back({files[i].name, bytesOf(files[i].data, files[i].size)});
  }
  return inMemoryDir(name, std::move(list));
}

}  // namespace

TrustData builtInTrustData() {
  return TrustData{
      bytesOf(embedded::kDeposit, embedded::kDepositSize),
      embedded::kDepositSha256,
      embeddedDir("extra_roots", embedded::kExtraRoots, embedded::kExtraRootsCount),
      embeddedDir("extra_intermediates", embedded::kExtraIntermediates,
                  embedded::kExtraIntermediatesCount),
  };
}

}  // namespace dokel::trustroots
