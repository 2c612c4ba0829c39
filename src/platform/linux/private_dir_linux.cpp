#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/private_dir.h"

namespace dokel::platform {
namespace {

Error osError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

}  // namespace

std::string systemTempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  return "/tmp";
}

Result<std::string> makePrivateTempDir(const std::string& parent, std::string_view prefix) {
  std::string pattern = parent;
  if (!pattern.empty() && pattern.back() != '/') pattern += '/';
  pattern += prefix;
  pattern += "XXXXXX";
  // mkdtemp makes the directory with mode 0700 under a name nobody could have taken before.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(osError("mkdtemp", pattern, errno));
  return pattern;
}

Status checkPrivateDir(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(osError("lstat", dir, errno));
  if (!S_ISDIR(st.st_mode)) return fail(dir + ": not a directory");
  if (st.st_uid != ::geteuid()) return fail(dir + ": owned by another user");
  if ((st.st_mode & 077) != 0) return fail(dir + ": open to other users");
  return {};
}

Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return fail(osError("create", path, errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(osError("write", path, err));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The mode is asked for exactly, whatever the umask took away.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(osError("chmod", path, err));
  }
  if (::close(fd) != 0) return fail(osError("close", path, errno));
  return {};
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(osError("remove", path, errno));
  return {};
}

}  // namespace dokel::platform
