#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/error.h"

namespace dokel::shell {

// The largest file the local import channel accepts (32 MiB, exactly that size included).
inline constexpr std::size_t kMaxShellFileBytes = 33'554'432;

// A file read for hand-off.
struct ShellFile {
  std::string name;  // the last element of the path
  std::string data;  // the file's bytes
};

// A hand-off that waits until this process runs the helper itself.
struct ShellFileRequest {
  std::string intent;  // "open", "sign" or "verify"
  ShellFile file;
};

using PendingShellFile = std::optional<ShellFileRequest>;

// The file at path, of 1 to 33,554,432 bytes (the local import limit).
Result<ShellFile> readShellFile(const std::string& path);

}  // namespace dokel::shell
