#pragma once

// Which file a path names, whatever links and spellings lead to it.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace dokel::platform {

// The file system's own identity of a file: its device and its number on that device.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file path leads to after following every link; nothing when it cannot be
// read. Windows gives nothing: there a module path is compared by its text alone.
std::optional<FileIdentity> fileIdentity(const std::string& path);

}  // namespace dokel::platform
