#include "state/firstrun.h"

#include <filesystem>

#include "core/utf8_path.h"
#include "platform/files.h"
#include "state/statefile.h"

namespace dokel::state {

bool markOnce(const std::string& markerPath) {
  if (platform::pathExists(markerPath)) return false;
  const std::string dir = utf8ParentDir(markerPath);
  if (!platform::makeDirs(dir, 0755)) return false;
  // Exclusive creation: of two processes racing here only one is told it was first.
  return platform::createNewFile(markerPath, 0666).has_value();
}

std::string firstRunMarkerPath() {
  return stateFilePath(".first_run");
}

bool isFirstRun() {
  return markOnce(firstRunMarkerPath());
}

}  // namespace dokel::state
