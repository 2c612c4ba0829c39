#pragma once

// A fresh directory for one test, removed with everything in it when the test ends.

#include <filesystem>
#include <string>

namespace dokel::testing {

class ScopedTempDir {
 public:
  // Makes the directory under the system's temporary directory; a failure fails the test and
  // leaves path() empty.
  ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir();

  const std::filesystem::path& path() const { return path_; }
  // The path of name inside the directory, as text.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace dokel::testing
