#pragma once

// Directories and files that no other local user can plant or replace. The shared temporary
// directory is writable by everyone: what the program later starts or trusts from there must lie
// in a directory only the current user can enter, and must never be reached through a link.

#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel::platform {

// The system's temporary directory (TMPDIR, else /tmp; on Windows the user's temporary folder).
std::string systemTempDir();

// Creates a new directory in parent whose name is prefix followed by a unique suffix,
// accessible to the current user only (mode 0700). Returns its path.
Result<std::string> makePrivateTempDir(const std::string& parent, std::string_view prefix);

// An existing directory in parent whose name is prefix followed by a suffix and which passes
// checkPrivateDir, else a new one from makePrivateTempDir: one such directory per user, however
// often the program starts.
Result<std::string> reusePrivateTempDir(const std::string& parent, std::string_view prefix);

// An error unless dir is a real directory (not a link) owned by the current user and closed to
// everyone else.
Status checkPrivateDir(const std::string& dir);

// Writes bytes into a new file at path with mode; an existing file or link at path is an error,
// and a link is never followed.
Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode);

// Removes the file or link at path itself (a link's target is left alone). A missing file is no
// error.
Status removeFile(const std::string& path);

}  // namespace dokel::platform
