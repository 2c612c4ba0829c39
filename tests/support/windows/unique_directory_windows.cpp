#include <random>

#include "support/unique_directory.h"

namespace dokel::testing {

// No mkdtemp here: a random name, taken only when creating it succeeds.
std::filesystem::path makeUniqueDirectory(const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / (prefix + std::to_string(random()));
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
  }
  return {};
}

}  // namespace dokel::testing
