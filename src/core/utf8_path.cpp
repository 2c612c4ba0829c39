#include "core/utf8_path.h"

namespace dokel {

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string utf8ParentDir(std::string_view path) {
  return utf8FromPath(pathFromUtf8(path).parent_path());
}

std::string utf8JoinPath(std::string_view dir, std::string_view name) {
  return utf8FromPath(pathFromUtf8(dir) / pathFromUtf8(name));
}

}  // namespace dokel
