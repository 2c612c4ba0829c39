#include "pkcs11/pkcs11_vendor.h"

#include <array>

#include "platform/system_family.h"

namespace dokel::pkcs11 {
namespace {

struct CatalogueEntry {
  const char* name;
  const char* id;
  const char* baseName;  // letter case is part of the file name
};

constexpr std::array<CatalogueEntry, 6> kEntries{{
    {"AKİS", "akis", "akisp11"},
    {"SafeSign (Athena)", "safesign", "aetpkss1"},
    {"SafeNet eToken", "etoken", "eTPKCS11"},
    {"Siemens CardOS", "siemens", "siecap11"},
    {"Gemalto", "gemalto", "gclib"},
    {"Atos CardOS", "cardos", "cmp11"},
}};

constexpr std::array<const char*, 5> kLinuxDirectories{"/usr/lib/pkcs11/", "/usr/lib/",
                                                       "/usr/lib64/", "/usr/lib/x86_64-linux-gnu/",
                                                       "/usr/local/lib/"};
constexpr std::array<const char*, 2> kDarwinDirectories{"/usr/local/lib/", "/opt/homebrew/lib/"};

}  // namespace

const char* currentOsKey() {
  return platform::runningOnWindows() ? kOsWindows : kOsLinux;
}

std::vector<Vendor> makeVendorCatalogue(std::string_view windowsDirectory) {
  std::string windowsRoot(windowsDirectory);
  while (!windowsRoot.empty() && (windowsRoot.back() == '\\' || windowsRoot.back() == '/')) {
    windowsRoot.pop_back();
  }
  std::vector<Vendor> catalogue;
  for (const CatalogueEntry& entry : kEntries) {
    Vendor vendor{entry.name, entry.id, {}};
    const std::string base = entry.baseName;

    auto& windows = vendor.LibraryPaths[kOsWindows];
    // The native System32 copy first; SysWOW64 holds the 32-bit builds on 64-bit Windows.
    windows.push_back(windowsRoot + "\\System32\\" + base + ".dll");
    windows.push_back(windowsRoot + "\\SysWOW64\\" + base + ".dll");

    auto& linuxPaths = vendor.LibraryPaths[kOsLinux];
    for (const char* dir : kLinuxDirectories) linuxPaths.push_back(dir + ("lib" + base) + ".so");

    auto& darwin = vendor.LibraryPaths[kOsDarwin];
    for (const char* dir : kDarwinDirectories) darwin.push_back(dir + ("lib" + base) + ".dylib");
    if (vendor.ID == "akis") darwin.push_back("/Library/Akis/lib" + base + ".dylib");

    catalogue.push_back(std::move(vendor));
  }
  return catalogue;
}

const std::vector<Vendor>& vendorCatalogue() {
  static const std::vector<Vendor> catalogue = makeVendorCatalogue("C:\\Windows");
  return catalogue;
}

}  // namespace dokel::pkcs11
