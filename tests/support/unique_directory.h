#pragma once

// The system's way of taking a directory name no one else holds.

#include <filesystem>
#include <string>

namespace dokel::testing {

// Creates a new directory in the system's temporary directory whose name starts with prefix;
// empty when none could be made.
std::filesystem::path makeUniqueDirectory(const std::string& prefix);

}  // namespace dokel::testing
