#pragma once

// The built-in catalogue of card vendors whose PKCS#11 modules the program knows.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dokel::pkcs11 {

inline constexpr const char* kOsWindows = "windows";
inline constexpr const char* kOsLinux = "linux";
inline constexpr const char* kOsDarwin = "darwin";

// The key of the running operating system in Vendor::LibraryPaths.
const char* currentOsKey();

struct Vendor {
  std::string Name;  // display name
  std::string ID;    // short lower-case identifier (API, events, telemetry)
  // Operating-system key -> candidate module files, in probing order. Empty for custom entries.
  std::map<std::string, std::vector<std::string>> LibraryPaths;
};

struct DetectedVendor {
  pkcs11::Vendor Vendor;
  std::string LibraryPath;  // as it stood in the candidate list or the configuration
};

// The catalogue, in probing (and API listing) order, with the Windows candidates under
// windowsDirectory ("C:\Windows" for vendorCatalogue()).
std::vector<Vendor> makeVendorCatalogue(std::string_view windowsDirectory);
const std::vector<Vendor>& vendorCatalogue();

}  // namespace dokel::pkcs11
