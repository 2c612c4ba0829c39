#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"

namespace dokel::platform {

// Fills out with bytes from the operating system's cryptographic random source.
Status randomBytes(unsigned char* out, std::size_t length);

// byteCount random bytes as lower-case hexadecimal (twice as many digits).
Result<std::string> randomHex(std::size_t byteCount);

}  // namespace dokel::platform
