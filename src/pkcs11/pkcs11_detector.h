#pragma once

// Which vendors' modules are present on this machine.

#include <functional>
#include <string>
#include <vector>

#include "pkcs11/pkcs11_vendor.h"

namespace dokel::pkcs11 {

// What detection asks of the machine; replaceable so that each operating system's rules can be
// exercised against a temporary directory tree.
struct DetectionEnvironment {
  std::string os;  // "windows", "linux" or "darwin"
  // Whether the file system returns metadata for the path (a failure of any kind: false).
  std::function<bool(const std::string& path)> exists;
};

// The running system and its file system.
DetectionEnvironment systemDetectionEnvironment();

// For each catalogue vendor, the first present candidate of the running system's list; then one
// custom entry per present configured path ("Özel: <file name>", "custom-<position>"). A path
// whose lexically normalised text was already taken adds nothing. Never fails.
std::vector<DetectedVendor> DetectAvailableVendors(const std::vector<Vendor>& catalogue,
                                                   const std::vector<std::string>& customPaths);
std::vector<DetectedVendor> DetectAvailableVendors(const std::vector<Vendor>& catalogue,
                                                   const std::vector<std::string>& customPaths,
                                                   const DetectionEnvironment& environment);

}  // namespace dokel::pkcs11
