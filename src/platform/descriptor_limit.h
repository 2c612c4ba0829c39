#pragma once

#include <cstddef>
#include <optional>

namespace dokel::platform {

// Raises the process's soft limit of open descriptors to its hard limit, so that a burst of
// connections cannot starve the rest of the process of descriptors. Does nothing where the
// system has no such limit.
void raiseDescriptorLimit();

// The process's soft limit of open descriptors; empty where the system sets none that matters.
std::optional<std::size_t> descriptorLimit();

// Sets the soft limit (tests that run a server short of descriptors); false where unsupported.
bool setDescriptorLimit(std::size_t soft);

}  // namespace dokel::platform
