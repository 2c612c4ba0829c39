#pragma once

// The update manifest: a small JSON document naming the latest version and, per kind of
// installable package, where to download it and its SHA-256. It comes with a detached Ed25519
// signature that is checked before the JSON is even parsed.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace dokel::updatefeed {

struct Artifact {
  std::string URL;     // "url": https://, or the loopback address for local testing
  std::string Sha256;  // "sha256": 64 lower-case hexadecimal digits
};

struct ReleaseChange {
  std::string Type;  // "type": "new", "improved" or "fixed" (not checked)
  std::string Text;  // "text"
};

struct ReleaseNote {
  std::string Version;                 // "version"
  std::string Date;                    // "date"
  std::vector<ReleaseChange> Changes;  // "changes"
};

struct Manifest {
  int Schema = 0;                             // "schema": must be 1
  std::string Version;                        // "version": 1 to 3 dot-separated numbers
  std::string Date;                           // "date"
  std::map<std::string, Artifact> Artifacts;  // "artifacts": artifact kind -> package
  std::vector<ReleaseNote> Releases;          // "releases": optional, not used by the helper
};

// Artifact kinds the helper knows; a manifest may carry others.
inline constexpr const char* kWindowsX64Msi = "windows-x64-msi";
inline constexpr const char* kWindowsX86Msi = "windows-x86-msi";
inline constexpr const char* kMacosPkg = "macos-pkg";
inline constexpr const char* kLinuxAmd64Deb = "linux-amd64-deb";
inline constexpr const char* kLinuxX8664Rpm = "linux-x86_64-rpm";
inline constexpr const char* kLinuxX8664AppImage = "linux-x86_64-appimage";

// Checks the signature over manifestBytes exactly as served, then decodes and validates the
// JSON. The key is 64 hexadecimal digits; white space around the key and anywhere in the Base64
// signature text (wrapped lines) is ignored. Either the whole manifest is returned or an error with
// the reason's (ASCII-only) text.
Result<Manifest> verify(std::string_view manifestBytes, std::string_view signatureText,
                        std::string_view publicKeyHex);

// The rules a decoded manifest must satisfy (schema, version, artifact URLs and digests).
Status validate(const Manifest& manifest);

}  // namespace dokel::updatefeed
