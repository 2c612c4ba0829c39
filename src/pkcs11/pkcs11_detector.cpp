#include "pkcs11/pkcs11_detector.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "core/utf8_path.h"
#include "pkcs11/path_text.h"

namespace dokel::pkcs11 {
namespace {

bool fileMetadataReadable(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  std::error_code error;
  auto status = std::filesystem::status(pathFromUtf8(path), error);
  return !error && status.type() != std::filesystem::file_type::not_found;
}

class Detection {
 public:
  explicit Detection(bool windowsPaths) : windowsPaths_(windowsPaths) {}

  // Accepts the path unless its normalised text or the file it leads to was already taken.
  bool offer(const Vendor& vendor, const std::string& path,
             std::optional<platform::FileIdentity> identity) {
    std::string normal = lexicallyNormalPath(path, windowsPaths_);
    if (seen_.contains(normal)) return false;
    if (identity && seenFiles_.contains(*identity)) return false;
    seen_.insert(std::move(normal));
    if (identity) seenFiles_.insert(*identity);
    result_.push_back(DetectedVendor{vendor, path});
    return true;
  }

  std::vector<DetectedVendor> take() { return std::move(result_); }

 private:
  bool windowsPaths_;
  std::set<std::string> seen_;  // exact text: letter case counts
  std::set<platform::FileIdentity> seenFiles_;
  std::vector<DetectedVendor> result_;
};

}  // namespace

DetectionEnvironment systemDetectionEnvironment() {
  return DetectionEnvironment{currentOsKey(), fileMetadataReadable, platform::fileIdentity};
}

std::vector<DetectedVendor> detectAvailableVendors(const std::vector<Vendor>& catalogue,
                                                   const std::vector<std::string>& customPaths) {
  return detectAvailableVendors(catalogue, customPaths, systemDetectionEnvironment());
}

std::vector<DetectedVendor> detectAvailableVendors(const std::vector<Vendor>& catalogue,
                                                   const std::vector<std::string>& customPaths,
                                                   const DetectionEnvironment& environment) {
  const bool windowsPaths = environment.os == kOsWindows;
  auto exists = [&](const std::string& path) {
    return environment.exists ? environment.exists(path) : false;
  };
  auto identify = [&](const std::string& path) -> std::optional<platform::FileIdentity> {
    return environment.identify ? environment.identify(path) : std::nullopt;
  };
  Detection detection(windowsPaths);

  for (const Vendor& vendor : catalogue) {
    auto candidates = vendor.LibraryPaths.find(environment.os);
    if (candidates == vendor.LibraryPaths.end()) continue;
    for (const std::string& candidate : candidates->second) {
      // The first present candidate wins; later ones are not even probed.
      if (exists(candidate) && detection.offer(vendor, candidate, identify(candidate))) break;
    }
  }

  for (std::size_t i = 0; i < customPaths.size(); ++i) {
    const std::string& path = customPaths[i];
    if (path.empty() || !exists(path)) continue;
    Vendor custom{"Özel: " + pathBaseName(path, windowsPaths), "custom-" + std::to_string(i), {}};
    detection.offer(custom, path, identify(path));
  }
  return detection.take();
}

}  // namespace dokel::pkcs11
