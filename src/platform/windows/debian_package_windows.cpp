#include "platform/debian_package.h"

namespace dokel::platform {

bool installedByDebianPackage(const std::string& path, const std::string& infoDir) {
  (void)path;
  (void)infoDir;
  return false;
}

}  // namespace dokel::platform
