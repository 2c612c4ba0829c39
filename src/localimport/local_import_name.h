#pragma once

#include <string>
#include <string_view>

namespace dokel::localimport {

inline constexpr std::size_t kMaxNameBytes = 255;

// The file name a local program sent: only what follows the last "/" or "\", ill-formed UTF-8
// replaced by U+FFFD, cut to 255 bytes on a character boundary (long names keep their
// beginning).
std::string localImportName(std::string_view value);

// The name for the "X-Nuvaridokel-File-Name" header: percent-encoded as a URL path segment, so
// that the page can decode it as a URI component (a space is %20, every non-ASCII byte %XX).
std::string encodeFileNameHeader(std::string_view name);

}  // namespace dokel::localimport
