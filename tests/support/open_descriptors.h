#pragma once

// How many files this process holds open, where the system tells (a test then checks that none
// is left open).

#include <cstddef>
#include <optional>

namespace dokel::testing {

// The count of open descriptors; nullopt where the system offers no cheap way to count them.
std::optional<std::size_t> openDescriptorCount();

}  // namespace dokel::testing
