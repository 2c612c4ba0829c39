#pragma once

#include <cstddef>

namespace dokel::http {

// Largest header field line ("Name: value") the server takes in or sends out. Beast's field
// container throws on a name or value over 64 KiB, so every field is held well below that before
// it reaches Beast; nothing a browser or the editor sends comes near it.
inline constexpr std::size_t kMaxHeaderFieldBytes = 16 * 1024;

// Bytes of a field line "name: value".
constexpr std::size_t fieldLineSize(std::size_t nameSize, std::size_t valueSize) {
  return nameSize + 2 + valueSize;
}

}  // namespace dokel::http
