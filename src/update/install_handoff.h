#pragma once

// The helper's half of the installation: the job file beside the package and a copy of the
// running program that carries out the job in apply-update mode.

#include <string>

#include "core/error.h"

namespace dokel::update {

// Writes "job.json" (mode 0644) into the package's directory and returns its path.
Result<std::string> writeUpdateJob(int port, const std::string& kind, const std::string& installer,
                                   const std::string& relaunch, bool exitFirst,
                                   const std::string& logPath);

// Copies the running program's bytes to destination with mode 0755, replacing an earlier copy.
// A link at destination is replaced, never followed.
Status copySelfTo(const std::string& destination);

// Where the copy goes: inside the package's own directory, which only the current user can
// enter, so that no one else can put a file or a link in its place before it is started.
std::string updaterBinPath(const std::string& packageDir);

// The directory part of a path ("" when it has none).
std::string parentDir(const std::string& path);

}  // namespace dokel::update
