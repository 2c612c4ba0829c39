#pragma once

#include <string>

#include "core/error.h"

namespace dokel::platform {

// The absolute path of the running program file.
Result<std::string> executablePath();

}  // namespace dokel::platform
