#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/files.h"
#include "platform/windows/wide_text.h"

// The C runtime's descriptors keep the interface the same as elsewhere; every name goes through
// the wide-character calls so that UTF-8 paths with any letter reach the file system unchanged.
// Windows has no permission bits of the POSIX kind: the per-user folders' own access lists keep
// other users out, and the mode arguments only decide read-only versus writable.

namespace dokel::platform {
namespace {

using windows::systemErrorText;
using windows::widen;

Error crtError(std::string_view op, const std::string& path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(err);
  if (err == ENOENT) return Error::withPayload(std::move(text), NotFound{});
  return Error(std::move(text));
}

Error win32Error(std::string_view op, const std::string& path, DWORD err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += systemErrorText(err);
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
    return Error::withPayload(std::move(text), NotFound{});
  }
  return Error(std::move(text));
}

// Owns a C runtime descriptor for the length of one operation.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) ::_close(fd_);
  }
  int get() const { return fd_; }
  int closeNow() {
    int rc = ::_close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Owner-write in the mode makes a writable file; without it the file is created read-only.
int crtPermission(unsigned mode) {
  return (mode & 0200u) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
}

int openFile(const std::string& path, int flags, unsigned mode) {
  int fd = -1;
  const std::wstring wide = widen(path);
  if (::_wsopen_s(&fd, wide.c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                  crtPermission(mode)) != 0) {
    return -1;
  }
  return fd;
}

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int n = ::_write(fd, bytes.data(), chunk);
    if (n < 0) return fail(crtError("write", path, errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

Status makeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return {};
  const std::wstring wide = widen(dir);
  if (isDirectory(wide)) return {};
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return fail(win32Error("mkdir", dir, ERROR_DIRECTORY));
  }
  // Parents first; a drive ("C:") or a root needs no making.
  std::string::size_type slash = dir.find_last_of("\\/");
  while (slash != std::string::npos && slash > 0 && isSeparator(dir[slash - 1])) --slash;
  if (slash != std::string::npos && slash > 0 && !(slash == 2 && dir[1] == ':')) {
    if (auto parent = makeDirs(dir.substr(0, slash), mode); !parent) return parent;
  }
  if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
    const DWORD err = ::GetLastError();
    // Another task may have made it in the meantime.
    if (err == ERROR_ALREADY_EXISTS && isDirectory(wide)) return {};
    return fail(win32Error("mkdir", dir, err));
  }
  return {};
}

Result<std::string> readWholeFile(const std::string& path) {
  ScopedFd fd(openFile(path, _O_RDONLY, 0600));
  if (fd.get() < 0) return fail(crtError("open", path, errno));
  std::string content;
  char buf[65536];
  for (;;) {
    const int n = ::_read(fd.get(), buf, sizeof buf);
    if (n < 0) return fail(crtError("read", path, errno));
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

// Links in the user's own profile folders are left to its access list on Windows.
Result<std::string> readFileUpTo(const std::string& path, std::size_t maxBytes, FinalLink) {
  ScopedFd fd(openFile(path, _O_RDONLY, 0600));
  if (fd.get() < 0) return fail(crtError("open", path, errno));
  auto tooLarge = [&] {
    return fail(Error::withPayload(
        "read " + path + ": larger than " + std::to_string(maxBytes) + " bytes", FileTooLarge{}));
  };
  const long long size = ::_filelengthi64(fd.get());
  if (size >= 0 && static_cast<unsigned long long>(size) > maxBytes) return tooLarge();
  std::string content;
  char buf[65536];
  while (content.size() <= maxBytes) {
    const std::size_t ask = std::min(sizeof buf, maxBytes + 1 - content.size());
    const int n = ::_read(fd.get(), buf, static_cast<unsigned>(ask));
    if (n < 0) return fail(crtError("read", path, errno));
    if (n == 0) return content;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return tooLarge();
}

Status writeWholeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  ScopedFd fd(openFile(path, _O_WRONLY | _O_CREAT | _O_TRUNC, mode));
  if (fd.get() < 0) return fail(crtError("open", path, errno));
  if (auto st = writeAll(fd.get(), bytes, path); !st) return st;
  if (fd.closeNow() != 0) return fail(crtError("close", path, errno));
  return {};
}

Status createNewFile(const std::string& path, unsigned mode) {
  ScopedFd fd(openFile(path, _O_WRONLY | _O_CREAT | _O_EXCL, mode));
  if (fd.get() < 0) return fail(crtError("create", path, errno));
  if (fd.closeNow() != 0) return fail(crtError("close", path, errno));
  return {};
}

Status renameReplacing(const std::string& from, const std::string& to) {
  // The C runtime's rename refuses an existing target; MoveFileEx replaces it in one step.
  const std::wstring wideFrom = widen(from);
  const std::wstring wideTo = widen(to);
  if (!::MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = ::GetLastError();
    std::string text = "rename " + from + " " + to + ": " + systemErrorText(err);
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      return fail(Error::withPayload(std::move(text), NotFound{}));
    }
    return fail(std::move(text));
  }
  return {};
}

bool pathExists(const std::string& path) {
  if (path.empty()) return false;
  return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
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
  const int fd = openFile(path, _O_WRONLY | _O_CREAT | _O_APPEND, mode);
  if (fd < 0) return fail(crtError("open", path, errno));
  return AppendFile(fd, path);
}

bool AppendFile::isOpen() const {
  return fd_ >= 0;
}

Result<std::uint64_t> AppendFile::size() const {
  struct _stat64 st {};
  if (::_fstat64(fd_, &st) != 0) return fail(crtError("stat", path_, errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Status AppendFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail("write " + path_ + ": file is closed");
  return writeAll(fd_, bytes, path_);
}

void AppendFile::close() {
  if (fd_ >= 0) {
    ::_close(fd_);
    fd_ = -1;
  }
}

}  // namespace dokel::platform
