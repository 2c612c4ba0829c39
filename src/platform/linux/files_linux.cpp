#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/files.h"

namespace dokel::platform {
namespace {

Error osError(std::string_view op, const std::string& path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(err);
  if (err == ENOENT) return Error::withPayload(std::move(text), NotFound{});
  return Error(std::move(text));
}

// Owns a file descriptor for the length of one operation.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that the close's own error can be reported.
  int closeNow() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("write", path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Status makeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(osError("mkdir", dir, ENOTDIR));
  }
  // Parents first; a trailing slash or repeated slashes only make empty steps.
  std::string::size_type slash = dir.find_last_of('/');
  while (slash != std::string::npos && slash > 0 && dir[slash - 1] == '/') --slash;
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = makeDirs(dir.substr(0, slash), mode); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Another task may have made it in the meantime.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(osError("mkdir", dir, err));
  }
  return {};
}

Result<std::string> readWholeFile(const std::string& path) {
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(osError("open", path, errno));
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("read", path, errno));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

Result<std::string> readFileUpTo(const std::string& path, std::size_t maxBytes, FinalLink link) {
  const int noFollow = link == FinalLink::refuse ? O_NOFOLLOW : 0;
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noFollow));
  if (fd.get() < 0) return fail(osError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(osError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return fail("read " + path + ": not a regular file");
  auto tooLarge = [&] {
    return fail(Error::withPayload(
        "read " + path + ": larger than " + std::to_string(maxBytes) + " bytes", FileTooLarge{}));
  };
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) return tooLarge();
  std::string content;
  char buf[65536];
  while (content.size() <= maxBytes) {
    const std::size_t ask = std::min(sizeof buf, maxBytes + 1 - content.size());
    ssize_t n = ::read(fd.get(), buf, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("read", path, errno));
    }
    if (n == 0) return content;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return tooLarge();  // it grew while being read
}

Status writeWholeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  ScopedFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (fd.get() < 0) return fail(osError("open", path, errno));
  if (auto st = writeAll(fd.get(), bytes, path); !st) return st;
  if (fd.closeNow() != 0) return fail(osError("close", path, errno));
  return {};
}

Status createNewFile(const std::string& path, unsigned mode) {
  ScopedFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (fd.get() < 0) return fail(osError("create", path, errno));
  if (fd.closeNow() != 0) return fail(osError("close", path, errno));
  return {};
}

Status renameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    std::string text = "rename " + from + " " + to + ": " + std::strerror(err);
    if (err == ENOENT) return fail(Error::withPayload(std::move(text), NotFound{}));
    return fail(std::move(text));
  }
  return {};
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

AppendFile::~AppendFile() {
  close();
}

Result<AppendFile> AppendFile::open(const std::string& path, unsigned mode) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(osError("open", path, errno));
  return AppendFile(fd, path);
}

bool AppendFile::isOpen() const {
  return fd_ >= 0;
}

Result<std::uint64_t> AppendFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(osError("stat", path_, errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Status AppendFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail("write " + path_ + ": file is closed");
  return writeAll(fd_, bytes, path_);
}

void AppendFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace dokel::platform
