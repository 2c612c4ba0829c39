#pragma once

// Sizes of the short text members of the sign and certificate requests. No editor comes near
// them; without them one member of a request body could take as much memory as the body cap
// allows, and more once it is copied into a result. A longer member makes the request invalid
// (member names have their bound in the JSON reader).

#include <cstddef>

namespace dokel::api {

inline constexpr std::size_t kMaxPinBytes = 256;
inline constexpr std::size_t kMaxBatchItemIdBytes = 1024;

}  // namespace dokel::api
