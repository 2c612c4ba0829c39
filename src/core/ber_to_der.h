#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel {

// What becomes of bytes after the element.
enum class TrailingBytes { refused, dropped };

// Rewrites one BER element with definite lengths: indefinite-length elements get their length,
// and elements that contain them are re-measured. An element without an indefinite length
// inside is copied unchanged, so DER input comes out byte-identical. A truncated element or
// nesting deeper than 64 levels is an error; so are bytes after the element unless the caller
// has them dropped.
Result<std::string> berToDer(std::string_view ber, TrailingBytes trailing = TrailingBytes::refused);

}  // namespace dokel
