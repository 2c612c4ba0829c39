#include <sys/stat.h>

#include "platform/file_identity.h"

namespace dokel::platform {

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat info {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace dokel::platform
