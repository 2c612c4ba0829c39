#include "ui/icon_file.h"

#include <string_view>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/random.h"
#include "ui/icon.h"

namespace dokel::ui {
namespace {

std::string baseDirectory(const platform::Environment& env) {
  if (std::string runtime = env.get("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime;
  if (std::string cache = env.get("XDG_CACHE_HOME"); !cache.empty()) return cache;
  if (std::string home = env.get("HOME"); !home.empty()) return home + "/.cache";
  return "/tmp";
}

}  // namespace

Result<std::string> iconFile(int size) {
  std::span<const unsigned char> png = iconPng(size);
  if (png.empty()) return fail("icon: no image of size " + std::to_string(size));
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());

  const std::string dir =
      baseDirectory(platform::processEnvironment()) + "/nuvaridokel-helper/" + std::to_string(size);
  const std::string path = dir + "/nuvaridokel-helper.png";
  if (auto existing = platform::readWholeFile(path); existing && *existing == bytes) return path;

  if (auto made = platform::makeDirs(dir, 0700); !made) return failWrap("icon: ", made.error());
  // Written aside and renamed, so that a reader never sees half an image.
  auto suffix = platform::randomHex(4);
  if (!suffix) return failWrap("icon: ", suffix.error());
  const std::string temp = path + "." + *suffix + ".tmp";
  if (auto written = platform::writeWholeFile(temp, bytes, 0600); !written) {
    return failWrap("icon: ", written.error());
  }
  if (auto renamed = platform::renameReplacing(temp, path); !renamed) {
    return failWrap("icon: ", renamed.error());
  }
  return path;
}

}  // namespace dokel::ui
