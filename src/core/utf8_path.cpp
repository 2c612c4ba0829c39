#include "core/utf8_path.h"

#include <exception>

namespace dokel {

// Windows' runtime converts here and throws on a sequence it cannot convert (bytes that are no
// UTF-8, an unpaired surrogate in a file name); these run on logging and request paths, so such a
// name becomes the empty path, which every file operation refuses.
std::filesystem::path pathFromUtf8(std::string_view text) {
  try {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
  } catch (const std::exception&) {
    return {};
  }
}

std::string utf8FromPath(const std::filesystem::path& path) {
  try {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (const std::exception&) {
    return {};
  }
}

std::string utf8ParentDir(std::string_view path) {
  return utf8FromPath(pathFromUtf8(path).parent_path());
}

std::string utf8JoinPath(std::string_view dir, std::string_view name) {
  return utf8FromPath(pathFromUtf8(dir) / pathFromUtf8(name));
}

}  // namespace dokel
