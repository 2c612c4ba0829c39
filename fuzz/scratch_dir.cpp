#include "scratch_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "invariant.h"

namespace dokel::fuzz {
namespace {

struct OwnedDir {
  std::string path;
  OwnedDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dokel-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) invariantBroken("cannot create a scratch directory");
    path = pattern;
  }
  ~OwnedDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& scratchDir() {
  static const OwnedDir dir;
  return dir.path;
}

}  // namespace dokel::fuzz
