#include "pkcs11/pkcs11_discovery.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "build_config.h"
#include "core/ascii_case.h"
#include "pkcs11/path_text.h"
#include "platform/home_directory.h"
#include "platform/system_family.h"

namespace dokel::pkcs11 {
namespace {

constexpr std::size_t kMaxLineBytes = 65536;

std::string_view trimWhiteSpace(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
  std::size_t begin = text.find_first_not_of(kWhiteSpace);
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(kWhiteSpace);
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string readP11KitModulePath(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string line;
  while (true) {
    line.clear();
    bool ended = false;
    char c;
    while (in.get(c)) {
      if (c == '\n') {
        ended = true;
        break;
      }
      if (line.size() == kMaxLineBytes) return {};  // an over-long line ends the reading
      line.push_back(c);
    }
    if (!ended && line.empty()) return {};  // end of file
    std::string_view trimmed = trimWhiteSpace(line);
    constexpr std::string_view kKey = "module:";
    if (trimmed.starts_with(kKey)) return std::string(trimWhiteSpace(trimmed.substr(kKey.size())));
    if (!ended) return {};
  }
}

bool isNonCardModule(std::string_view path) {
  const std::string base = asciiLowered(pathBaseName(path, platform::runningOnWindows()));
  constexpr std::array<std::string_view, 4> kMarkers{"trust", "gnome", "keyring", "ssh"};
  for (std::string_view marker : kMarkers) {
    if (base.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> defaultP11KitConfigDirectories() {
  // p11-kit's module lists are a Unix convention; Windows has none.
  if (platform::runningOnWindows()) return {};
  std::vector<std::string> directories{"/usr/share/p11-kit/modules", "/etc/pkcs11/modules"};
  if (std::string home = platform::homeDirectory(); !home.empty()) {
    directories.push_back(home + "/.config/pkcs11/modules");
  }
  return directories;
}

std::vector<std::string> discoverP11KitModules() {
  if (platform::runningOnWindows()) return {};
  return discoverP11KitModules(defaultP11KitConfigDirectories(), build::kP11KitModulePath);
}

std::vector<std::string> discoverP11KitModules(const std::vector<std::string>& configDirectories,
                                               const std::string& moduleDirectory) {
  namespace fs = std::filesystem;
  // File name -> file; a later directory overrides an earlier one (user over system).
  std::map<std::string, fs::path> moduleFiles;
  for (const std::string& directory : configDirectories) {
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error) continue;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
      if (error) break;
      const fs::path& file = it->path();
      if (file.extension() != ".module") continue;
      std::error_code typeError;
      if (!fs::is_regular_file(file, typeError)) continue;
      moduleFiles[file.filename().string()] = file;
    }
  }

  const bool windowsPaths = platform::runningOnWindows();
  std::vector<std::string> modules;
  std::set<std::string> seen;
  for (const auto& [name, file] : moduleFiles) {
    std::string modulePath = readP11KitModulePath(file.string());
    if (modulePath.empty()) continue;
    if (!fs::path(modulePath).is_absolute() && !moduleDirectory.empty()) {
      modulePath = (fs::path(moduleDirectory) / modulePath).string();
    }
    if (isNonCardModule(modulePath)) continue;
    if (!seen.insert(lexicallyNormalPath(modulePath, windowsPaths)).second) continue;
    modules.push_back(modulePath);
  }
  return modules;
}

}  // namespace dokel::pkcs11
