#include <filesystem>
#include <system_error>

#include "core/utf8_path.h"
#include "platform/private_dir.h"

namespace dokel::platform {

Result<std::string> reusePrivateTempDir(const std::string& parent, std::string_view prefix) {
  // A directory left by an earlier run is taken again, so that runs do not pile up directories.
  // Only one that is ours alone qualifies: nobody else can make a directory of ours, and in a
  // sticky temporary directory nobody else can move it away either.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(pathFromUtf8(parent), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = utf8FromPath(it->path().filename());
    if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
    const std::string path = utf8JoinPath(parent, name);
    if (checkPrivateDir(path)) return path;
  }
  return makePrivateTempDir(parent, prefix);
}

}  // namespace dokel::platform
