#include "update/update_platform.h"

#include "platform/debian_package.h"
#include "platform/executable_path.h"
#include "platform/system_family.h"
#include "updatefeed/manifest.h"

namespace dokel::update {

namespace feed = updatefeed;

std::string updateArtifactKind(const platform::Environment& env) {
  if (platform::runningOnWindows()) return feed::kWindowsX64Msi;
  if (!env.get("APPIMAGE").empty()) return feed::kLinuxX8664AppImage;
  // The program file does not change while it runs: ask dpkg's lists once.
  static const bool fromDebianPackage = [] {
    auto self = platform::executablePath();
    return self && platform::installedByDebianPackage(*self);
  }();
  if (fromDebianPackage) return feed::kLinuxAmd64Deb;
  return kManualKind;
}

std::string updateArtifactKind() {
  return updateArtifactKind(platform::processEnvironment());
}

std::string artifactFileName(std::string_view kind) {
  if (kind == feed::kWindowsX64Msi || kind == feed::kWindowsX86Msi) return "pkg.msi";
  if (kind == feed::kLinuxAmd64Deb) return "pkg.deb";
  if (kind == feed::kLinuxX8664Rpm) return "pkg.rpm";
  if (kind == feed::kLinuxX8664AppImage) return "pkg.appimage";
  return "pkg.bin";
}

std::string updateRelaunchTarget(std::string_view kind, const platform::Environment& env) {
  if (kind == feed::kLinuxAmd64Deb || kind == feed::kLinuxX8664Rpm) return kPackagedProgram;
  if (kind == feed::kLinuxX8664AppImage) {
    if (std::string appImage = env.get("APPIMAGE"); !appImage.empty()) return appImage;
  }
  auto self = platform::executablePath();
  return self ? *self : std::string();
}

std::string updateRelaunchTarget(std::string_view kind) {
  return updateRelaunchTarget(kind, platform::processEnvironment());
}

bool exitsFirst(std::string_view kind) {
  // The system packages too: the new program started after dpkg or rpm could not listen while
  // the old helper still held the port, and the old one would go on running until logout.
  return kind == feed::kWindowsX64Msi || kind == feed::kWindowsX86Msi ||
         kind == feed::kLinuxX8664AppImage || kind == feed::kLinuxAmd64Deb ||
         kind == feed::kLinuxX8664Rpm;
}

bool installsAutomatically(std::string_view kind) {
  return kind == feed::kWindowsX64Msi || kind == feed::kWindowsX86Msi ||
         kind == feed::kLinuxX8664AppImage;
}

}  // namespace dokel::update
