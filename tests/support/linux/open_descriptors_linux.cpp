#include <filesystem>
#include <iterator>

#include "support/open_descriptors.h"

namespace dokel::testing {

std::optional<std::size_t> openDescriptorCount() {
  std::error_code ec;
  std::filesystem::directory_iterator entries("/proc/self/fd", ec);
  if (ec) return std::nullopt;
  return static_cast<std::size_t>(std::distance(entries, {}));
}

}  // namespace dokel::testing
