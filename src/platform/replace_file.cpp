#include "platform/replace_file.h"

#include "platform/files.h"
#include "platform/private_dir.h"

namespace dokel::platform {

Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode,
                   std::string_view tempSuffix) {
  const std::string temporary = path + std::string(tempSuffix);
  // A stale temporary file from an interrupted write, or a link someone put there.
  if (auto removed = removeFile(temporary); !removed) return removed;
  if (auto written = writeNewFile(temporary, bytes, mode); !written) {
    // Only a file we created is removed: another writer's may stand at the name now.
    return written;
  }
  if (auto renamed = renameReplacing(temporary, path); !renamed) {
    (void)removeFile(temporary);
    return renamed;
  }
  return {};
}

}  // namespace dokel::platform
