#include "shell/shell_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/utf8_path.h"

namespace dokel::shell {

Result<ShellFile> readShellFile(const std::string& pathText) {
  const std::filesystem::path path = pathFromUtf8(pathText);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail("stat " + pathText + ": " + ec.message());
  if (size == 0 || size > kMaxShellFileBytes) {
    return fail("file is empty or larger than the import limit");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("open " + pathText + ": cannot be read");
  ShellFile file;
  file.data.resize(static_cast<std::size_t>(size));
  in.read(file.data.data(), static_cast<std::streamsize>(size));
  if (in.gcount() != static_cast<std::streamsize>(size)) {
    return fail("read " + pathText + ": the file changed while it was read");
  }
  file.name = utf8FromPath(path.filename());
  return file;
}

}  // namespace dokel::shell
