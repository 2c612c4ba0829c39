#include "platform/file_identity.h"

namespace dokel::platform {

// Windows keeps comparing module paths by their text.
std::optional<FileIdentity> fileIdentity(const std::string&) {
  return std::nullopt;
}

}  // namespace dokel::platform
