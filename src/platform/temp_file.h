#pragma once

// A temporary file that has no name anyone can open: it lives as long as the object, and a
// killed process leaves no bytes of it behind in the directory.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace dokel::platform {

class TempFile {
 public:
  // Creates the file in dir (empty: the system's temporary directory), readable and writable by
  // the current user only.
  static Result<TempFile> create(const std::filesystem::path& dir);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // Appends all of bytes.
  Status write(std::string_view bytes);
  // Reads up to n bytes at offset without moving the write position; 0 at the end of the file.
  Result<std::size_t> readAt(std::uint64_t offset, char* buf, std::size_t n) const;
  // The C runtime's descriptor of the file, for readers that take one; it stays the object's.
  int descriptor() const { return fd_; }

 private:
  explicit TempFile(int fd) : fd_(fd) {}
  void close() noexcept;

  int fd_ = -1;
};

}  // namespace dokel::platform
