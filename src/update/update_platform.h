#pragma once

// What the update machinery needs to know about the platform it runs on: which package kind fits
// it, where each kind's package is stored, what is started again after the installation, and
// whether the helper must be gone before the installer runs.

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace dokel::update {

// "windows-x64-msi" on Windows. On Linux "linux-x86_64-appimage" when APPIMAGE is set,
// "linux-amd64-deb" when the running program was installed by a Debian package, else "manual"
// (no package kind fits: the user is told where to download).
std::string updateArtifactKind(const platform::Environment& env);
std::string updateArtifactKind();

inline constexpr const char* kManualKind = "manual";

// The package's file name in its download directory: "pkg.msi", "pkg.deb", ...
std::string artifactFileName(std::string_view kind);

// The program started again after the installation: APPIMAGE (else the helper itself) for the
// AppImage, the installed program for the system packages, the helper itself otherwise.
std::string updateRelaunchTarget(std::string_view kind, const platform::Environment& env);
std::string updateRelaunchTarget(std::string_view kind);

// True for the kinds whose installation needs the helper gone (its port and files free).
bool exitsFirst(std::string_view kind);

}  // namespace dokel::update
