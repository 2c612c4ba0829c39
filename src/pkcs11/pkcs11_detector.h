#pragma once

// Which vendors' modules are present on this machine.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pkcs11/pkcs11_vendor.h"
#include "platform/file_identity.h"

namespace dokel::pkcs11 {

// What detection asks of the machine; replaceable so that each operating system's rules can be
// exercised against a temporary directory tree.
struct DetectionEnvironment {
  std::string os;  // "windows", "linux" or "darwin"
  // Whether the file system returns metadata for the path (a failure of any kind: false).
  std::function<bool(const std::string& path)> exists;
  // The file a present path leads to after its links; absent or nothing: compared by text only.
  std::function<std::optional<platform::FileIdentity>(const std::string& path)> identify;
};

// The running system and its file system.
DetectionEnvironment systemDetectionEnvironment();

// For each catalogue vendor, the first present candidate of the running system's list; then one
// custom entry per present configured path ("Özel: <file name>", "custom-<position>"). A path
// whose lexically normalised text was already taken, or that leads to a file already taken
// (a link, another directory's name for it), adds nothing: the first name keeps the module, so
// that one module file is loaded once and lists its cards once. Never fails.
std::vector<DetectedVendor> detectAvailableVendors(const std::vector<Vendor>& catalogue,
                                                   const std::vector<std::string>& customPaths);
std::vector<DetectedVendor> detectAvailableVendors(const std::vector<Vendor>& catalogue,
                                                   const std::vector<std::string>& customPaths,
                                                   const DetectionEnvironment& environment);

}  // namespace dokel::pkcs11
