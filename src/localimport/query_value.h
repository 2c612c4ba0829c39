#pragma once

#include <string>
#include <string_view>

namespace dokel::localimport {

// The first value of key in a URL query ("a=1&b=2"), form-decoded ("+" is a space, %XX a byte);
// empty when the key is absent. A pair whose key or value holds a broken %-escape is skipped.
std::string firstQueryValue(std::string_view rawQuery, std::string_view key);

}  // namespace dokel::localimport
