#include "pkcs11/path_text.h"

#include <vector>

namespace dokel::pkcs11 {
namespace {

bool isSeparator(char c, bool windows) {
  return c == '/' || (windows && c == '\\');
}

// Length of the volume prefix of a Windows path: "C:" or "\\host\share"; 0 when there is none.
std::size_t windowsVolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 5 && sep(path[0]) && sep(path[1]) && !sep(path[2]) && path[2] != '.') {
    std::size_t host = 3;
    while (host < path.size() && !sep(path[host])) ++host;
    if (host < path.size()) {
      std::size_t share = host + 1;
      if (share < path.size() && !sep(path[share])) {
        while (share < path.size() && !sep(path[share])) ++share;
        return share;
      }
    }
  }
  return 0;
}

}  // namespace

std::string lexicallyNormalPath(std::string_view path, bool windows) {
  const char separator = windows ? '\\' : '/';
  std::string volume;
  if (windows) {
    std::size_t volumeLength = windowsVolumeLength(path);
    volume.assign(path.substr(0, volumeLength));
    for (char& c : volume) {
      if (c == '/') c = '\\';
    }
    path.remove_prefix(volumeLength);
  }
  const bool rooted = !path.empty() && isSeparator(path.front(), windows);

  std::vector<std::string_view> elements;
  std::size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && isSeparator(path[pos], windows)) ++pos;
    std::size_t end = pos;
    while (end < path.size() && !isSeparator(path[end], windows)) ++end;
    std::string_view element = path.substr(pos, end - pos);
    pos = end;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }  // ".." at the root stays at the root
      continue;
    }
    elements.push_back(element);
  }

  std::string out = volume;
  if (rooted) out += separator;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += separator;
    out += elements[i];
  }
  if (elements.empty() && !rooted) out += '.';
  return out;
}

std::string pathBaseName(std::string_view path, bool windows) {
  if (path.empty()) return ".";
  while (path.size() > 1 && isSeparator(path.back(), windows)) path.remove_suffix(1);
  if (windows) path.remove_prefix(windowsVolumeLength(path));
  std::size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1], windows)) --start;
  std::string_view base = path.substr(start);
  if (base.empty()) return std::string(1, windows ? '\\' : '/');
  return std::string(base);
}

}  // namespace dokel::pkcs11
