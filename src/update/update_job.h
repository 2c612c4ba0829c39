#pragma once

// The update job: what the helper hands to the apply-update process in "job.json" beside the
// downloaded package.

#include <string>

#include "core/error.h"

namespace dokel::update {

struct UpdateJob {
  int Port = 0;            // "port": the helper's HTTP port
  std::string Kind;        // "kind": artifact kind of the package
  std::string Installer;   // "installer": full path of the package
  std::string Relaunch;    // "relaunch": program started after the installation
  bool ExitFirst = false;  // "exitFirst": the helper quits right after the hand-off
  std::string LogPath;     // "logPath": full path of the apply log
};

// The job as written: members in the order above, two-space indentation.
std::string encodeUpdateJob(const UpdateJob& job);

// Reads and decodes a job file; a member of the wrong type is an error.
Result<UpdateJob> readUpdateJob(const std::string& path);

}  // namespace dokel::update
