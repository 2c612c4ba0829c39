#include "platform/descriptor_limit.h"

namespace dokel::platform {

// Windows handles have no per-process soft limit to raise.
void raiseDescriptorLimit() {}

std::optional<std::size_t> descriptorLimit() {
  return std::nullopt;
}

bool setDescriptorLimit(std::size_t) {
  return false;
}

}  // namespace dokel::platform
