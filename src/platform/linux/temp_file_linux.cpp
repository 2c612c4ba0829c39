#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "platform/temp_file.h"

namespace dokel::platform {
namespace {

std::string errnoText() {
  return std::strerror(errno);
}

}  // namespace

Result<TempFile> TempFile::create(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path base = dir.empty() ? std::filesystem::temp_directory_path(ec) : dir;
  if (ec) return fail("temporary directory: " + ec.message());
  int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: create a named one and unlink it at once.
    std::string pattern = (base / "dokel-upload-XXXXXX").string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0 && ::unlink(pattern.c_str()) != 0) {
      std::string text = "unlink " + pattern + ": " + errnoText();
      ::close(fd);
      return fail(std::move(text));
    }
  }
  if (fd < 0) return fail("create a temporary file in " + base.string() + ": " + errnoText());
  return TempFile(fd);
}

TempFile::TempFile(TempFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TempFile::~TempFile() {
  close();
}

void TempFile::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status TempFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write temporary file: " + errnoText());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> TempFile::readAt(std::uint64_t offset, char* buf, std::size_t n) const {
  for (;;) {
    const ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail("read temporary file: " + errnoText());
  }
}

}  // namespace dokel::platform
