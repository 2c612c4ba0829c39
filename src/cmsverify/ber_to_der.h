#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel::cmsverify {

// Rewrites one BER element with definite lengths: indefinite-length elements get their length,
// and elements that contain them are re-measured. An element without an indefinite length
// inside is copied unchanged, so DER input comes out byte-identical. Bytes after the element,
// a truncated element or nesting deeper than 64 levels are errors.
Result<std::string> berToDer(std::string_view ber);

}  // namespace dokel::cmsverify
