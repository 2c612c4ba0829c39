#pragma once

#include <string>

namespace dokel::platform {

// True when path is a file installed by a Debian package: dpkg's file lists in infoDir
// ("<package>.list", one installed path per line) name it. Always false where there is no dpkg.
bool installedByDebianPackage(const std::string& path,
                              const std::string& infoDir = "/var/lib/dpkg/info");

}  // namespace dokel::platform
