#include <dirent.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/debian_package.h"

namespace dokel::platform {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// On a merged /usr, dpkg may list /bin/x for what runs as /usr/bin/x, and the other way round.
std::vector<std::string> spellings(const std::string& path) {
  std::vector<std::string> names{path};
  if (path.starts_with("/usr/")) {
    names.push_back(path.substr(4));
  } else {
    names.push_back("/usr" + path);
  }
  return names;
}

bool listNames(const std::string& listPath, const std::vector<std::string>& names) {
  std::ifstream in(listPath);
  std::string line;
  while (std::getline(in, line)) {
    for (const auto& name : names) {
      if (line == name) return true;
    }
  }
  return false;
}

}  // namespace

bool installedByDebianPackage(const std::string& path, const std::string& infoDir) {
  if (path.empty() || path.front() != '/') return false;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(infoDir.c_str()));
  if (!dir) return false;
  const auto names = spellings(path);
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (!name.ends_with(".list")) continue;
    if (listNames(infoDir + "/" + std::string(name), names)) return true;
  }
  return false;
}

}  // namespace dokel::platform
