#pragma once

// The apply-update process: a copy of the helper started with "--apply-update <job file>". It
// waits until the helper's port is free, runs the platform's installer (or replaces the
// AppImage), starts the helper again and removes the package and the job, writing its steps to
// its own log beside the package.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/processes.h"
#include "update/apply_log.h"
#include "update/update_job.h"

namespace dokel::update {

// The collaborators of one run; the defaults are the real ones.
struct ApplyHooks {
  std::function<Result<std::vector<std::string>>(const std::string& kind,
                                                 const std::string& installer)>
      installArgv;
  std::function<platform::CommandOutcome(const std::vector<std::string>& argv)> runCommand;
  std::function<Status(const std::string& path)> relaunch;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
  ApplyLog::Clock logClock;
};

// The whole run: 0 after a successful installation, 1 otherwise.
int runApplyUpdate(const std::string& jobPath, ApplyHooks hooks = {});

// True once a listener on 127.0.0.1:port could be opened, trying every 500 ms; false when limit
// has passed.
bool waitPortFree(int port, std::chrono::steady_clock::duration limit, const ApplyHooks& hooks);

// Installs the package the job names.
Status applyInstall(ApplyLog& log, const UpdateJob& job, const ApplyHooks& hooks);

// The installer command of a package kind: program and arguments.
Result<std::vector<std::string>> installArgv(const std::string& kind, const std::string& installer);

// Writes source's bytes to target + ".new" (mode 0755) and renames that onto target.
Status replaceFile(const std::string& source, const std::string& target);

// Starts path without arguments and without waiting; an empty path does nothing.
Status relaunchDetached(const std::string& path);

}  // namespace dokel::update
