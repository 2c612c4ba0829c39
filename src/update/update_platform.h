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

// Where the .deb and .rpm packages put the program (a link to it, on the search path).
inline constexpr const char* kPackagedProgram = "/usr/bin/nuvaridokel-helper";

// True for the kinds whose installation needs the helper gone (its port and files free), so that
// the program started after the installation can serve.
bool exitsFirst(std::string_view kind);

// True for the kinds the helper installs by itself right after the download when automatic
// updates are on; the others wait for the user (the system packages ask for the administrator's
// password, which nobody should be asked for out of the blue).
bool installsAutomatically(std::string_view kind);

}  // namespace dokel::update
