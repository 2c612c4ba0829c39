#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel::cades {

// SHA-256 of bytes: 32 raw bytes.
Result<std::string> sha256(std::string_view bytes);

}  // namespace dokel::cades
