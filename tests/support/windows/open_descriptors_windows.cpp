#include "support/open_descriptors.h"

namespace dokel::testing {

// Handles are not descriptors here, and the C runtime keeps no list of its own to count.
std::optional<std::size_t> openDescriptorCount() {
  return std::nullopt;
}

}  // namespace dokel::testing
