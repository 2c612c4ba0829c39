#include "ui/icon_file.h"

#include <string_view>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/private_dir.h"
#include "platform/random.h"
#include "platform/replace_file.h"
#include "ui/icon.h"

namespace dokel::ui {
namespace {

std::string baseDirectory(const platform::Environment& env) {
  if (std::string runtime = env.get("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime;
  if (std::string cache = env.get("XDG_CACHE_HOME"); !cache.empty()) return cache;
  if (std::string home = env.get("HOME"); !home.empty()) return home + "/.cache";
  return platform::systemTempDir();
}

// "<base>/nuvaridokel-helper" made (0700) or found, and only when it is ours alone: under a
// shared /tmp another user could have made it first, or put a link there.
Result<std::string> sharedIconRoot() {
  const std::string root = baseDirectory(platform::processEnvironment()) + "/nuvaridokel-helper";
  if (auto made = platform::makeDirs(root, 0700); !made) return fail(made.error());
  if (auto mine = platform::checkPrivateDir(root); !mine) return fail(mine.error());
  return root;
}

// The directory the icons go to: the shared root when it is private, else a private directory
// in the temporary directory, the one an earlier start made when there is one.
Result<std::string> iconRoot() {
  if (auto root = sharedIconRoot()) return root;
  return platform::reusePrivateTempDir(platform::systemTempDir(), "nuvaridokel-helper-");
}

}  // namespace

Result<std::string> iconFile(int size) {
  std::span<const unsigned char> png = iconPng(size);
  if (png.empty()) return fail("icon: no image of size " + std::to_string(size));
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());

  auto root = iconRoot();
  if (!root) return failWrap("icon: ", root.error());
  const std::string dir = *root + "/" + std::to_string(size);
  if (auto made = platform::makeDirs(dir, 0700); !made) return failWrap("icon: ", made.error());
  if (auto mine = platform::checkPrivateDir(dir); !mine) return failWrap("icon: ", mine.error());
  const std::string path = dir + "/nuvaridokel-helper.png";
  // Never blocks on a FIFO and never reads through a link: what is not our image is replaced.
  if (auto existing = platform::readFileUpTo(path, bytes.size()); existing && *existing == bytes) {
    return path;
  }
  // A temporary name of its own, so that two writers never share one file.
  auto suffix = platform::randomHex(4);
  if (!suffix) return failWrap("icon: ", suffix.error());
  if (auto written = platform::replaceFile(path, bytes, 0600, "." + *suffix + ".tmp"); !written) {
    return failWrap("icon: ", written.error());
  }
  return path;
}

}  // namespace dokel::ui
