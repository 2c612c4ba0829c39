#pragma once

// File operations with the permission modes the program asks for. Errors read like
// "open /path/file: Permission denied".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel::platform {

// Payload of the error returned for a file or directory that does not exist.
struct NotFound {};

inline bool isNotFound(const Error& e) {
  return e.has<NotFound>();
}

// Creates dir and all missing parents with the given mode (before the umask).
Status makeDirs(const std::string& dir, unsigned mode);

// The whole content of a file. A missing file gives an error carrying NotFound.
Result<std::string> readWholeFile(const std::string& path);

// Payload of readFileUpTo's error for a file longer than its limit.
struct FileTooLarge {};

enum class FinalLink { follow, refuse };

// The content of a regular file of at most maxBytes; a longer file is an error carrying
// FileTooLarge, read no further than one byte past the limit. Something that is not a regular
// file (a FIFO, a device) is an error too, and is opened without blocking; with
// FinalLink::refuse a link at path is an error as well (files in the user's own state and
// runtime directories). A missing file gives an error carrying NotFound.
Result<std::string> readFileUpTo(const std::string& path, std::size_t maxBytes,
                                 FinalLink link = FinalLink::refuse);

// Creates or truncates path with the given mode and writes bytes into it.
Status writeWholeFile(const std::string& path, std::string_view bytes, unsigned mode);

// Creates an empty file with the given mode; fails when the path already exists.
Status createNewFile(const std::string& path, unsigned mode);

// Renames from onto to, replacing an existing to.
Status renameReplacing(const std::string& from, const std::string& to);

// True when the path's status can be read (it exists and is reachable).
bool pathExists(const std::string& path);

// A file opened for appending; closed when the object goes.
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Opens path for appending, creating it with mode when missing.
  static Result<AppendFile> open(const std::string& path, unsigned mode);

  bool isOpen() const;
  // The file's current size in bytes.
  Result<std::uint64_t> size() const;
  // Writes all of bytes (retrying short writes).
  Status write(std::string_view bytes);
  void close();

 private:
  explicit AppendFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;  // the system's file handle, owned
  std::string path_;
};

}  // namespace dokel::platform
