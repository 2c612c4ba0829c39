#include "shell/shell_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace dokel::shell {
namespace {

// Paths arrive as UTF-8; a narrow path would be read in the system's code page on Windows.
std::filesystem::path fromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string toUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

Result<shellFile> readShellFile(const std::string& pathText) {
  const std::filesystem::path path = fromUtf8(pathText);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail("stat " + pathText + ": " + ec.message());
  if (size == 0 || size > kMaxShellFileBytes) {
    return fail("file is empty or larger than the import limit");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("open " + pathText + ": cannot be read");
  shellFile file;
  file.data.resize(static_cast<std::size_t>(size));
  in.read(file.data.data(), static_cast<std::streamsize>(size));
  if (in.gcount() != static_cast<std::streamsize>(size)) {
    return fail("read " + pathText + ": the file changed while it was read");
  }
  file.name = toUtf8(path.filename());
  return file;
}

}  // namespace dokel::shell
