#pragma once

#include <string_view>

namespace dokel::updatefeed {

// Compares dot-separated version numbers part by part: 1 when left is higher, -1 when lower, 0
// when equal. A missing part counts as 0, and so does a part that is not a number, so "1.0"
// equals "1.0.0".
int compareSemver(std::string_view left, std::string_view right);

}  // namespace dokel::updatefeed
