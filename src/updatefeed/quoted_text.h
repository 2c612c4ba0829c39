#pragma once

#include <string>
#include <string_view>

namespace dokel::updatefeed {

// text in double quotes with backslash, quote and control characters escaped (\n, \t, \x01,
// ...); bytes that are not valid UTF-8 become \x escapes, valid UTF-8 stays as it is.
std::string quoteText(std::string_view text);

}  // namespace dokel::updatefeed
