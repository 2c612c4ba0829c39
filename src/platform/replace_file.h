#pragma once

// The one way the program replaces a small file whole (state files, icons): the new content goes
// into a temporary file beside it that is created afresh, never opened through a link or over
// something already there, and is then renamed onto the file. A reader sees the old file or the
// new one; a link or a FIFO planted at the temporary name is removed, not followed.

#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel::platform {

// Writes bytes to path + tempSuffix (created with O_CREAT|O_EXCL|O_NOFOLLOW, mode) after removing
// whatever was at that name, and renames it onto path. On failure the temporary file is removed.
Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode,
                   std::string_view tempSuffix = ".tmp");

}  // namespace dokel::platform
