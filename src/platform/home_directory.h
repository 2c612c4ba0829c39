#pragma once

// The user's home directory.

#include <string>

namespace dokel::platform {

// HOME, else the user database's entry on Linux; USERPROFILE on Windows. Empty when neither
// tells.
std::string homeDirectory();

}  // namespace dokel::platform
