#include <stdlib.h>

#include "support/unique_directory.h"

namespace dokel::testing {

std::filesystem::path makeUniqueDirectory(const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  const char* made = ::mkdtemp(pattern.data());
  return made != nullptr ? std::filesystem::path(made) : std::filesystem::path();
}

}  // namespace dokel::testing
