#include "seed_trust.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/hex.h"

namespace dokel::fuzz {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<trustroots::TrustData> seedTrustData() {
  const fs::path dir = DOKEL_FUZZ_TRUST_DIR;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  std::string deposit = "<depo><koksertifikalar>";
  std::vector<trustroots::TrustFile> intermediates;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("root")) {
      deposit += "<koksertifika><mValue>" + base64Encode(readAll(entry.path())) +
                 "</mValue></koksertifika>";
    } else if (name.starts_with("intermediate")) {
      intermediates.push_back({name, readAll(entry.path())});
    }
  }
  deposit += "</koksertifikalar></depo>";

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(deposit.data(), deposit.size(), digest, &length, EVP_sha256(), nullptr);
  trustroots::TrustData data;
  data.deposit = std::move(deposit);
  data.expectedDepositSha256 =
      hexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
  data.extraRoots = trustroots::inMemoryDir("extra_roots", {});
  data.extraIntermediates =
      trustroots::inMemoryDir("extra_intermediates", std::move(intermediates));
  return data;
}

}  // namespace

trustroots::TrustRoots* seedTrustRoots() {
  static const std::unique_ptr<trustroots::TrustRoots> roots =
      []() -> std::unique_ptr<trustroots::TrustRoots> {
    auto data = seedTrustData();
    if (!data) return nullptr;
    return std::make_unique<trustroots::TrustRoots>([data = *data] { return data; });
  }();
  return roots.get();
}

}  // namespace dokel::fuzz
