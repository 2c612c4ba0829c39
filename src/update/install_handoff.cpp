#include "update/install_handoff.h"

#include "platform/executable_path.h"
#include "platform/files.h"
#include "platform/private_dir.h"
#include "platform/processes.h"
#include "smartlog/smartlog.h"
#include "update/update_job.h"
#include "update/update_platform.h"
#include "update/updater.h"

namespace dokel::update {
namespace {

using namespace std::chrono_literals;

constexpr auto kInstallGrace = 180s;

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  if (last == '/' || last == '\\') return dir + name;
  return dir + "/" + name;
}

// Replaces whatever is at path (a file or a link, never what a link points to) with bytes.
Status replaceWithNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  if (auto removed = platform::removeFile(path); !removed) return removed;
  return platform::writeNewFile(path, bytes, mode);
}

}  // namespace

std::string parentDir(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {};
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string updaterBinPath(const std::string& packageDir) {
  return joinPath(packageDir, "NuvariDokelUpdate.exe");
}

Result<std::string> writeUpdateJob(int port, const std::string& kind, const std::string& installer,
                                   const std::string& relaunch, bool exitFirst,
                                   const std::string& logPath) {
  const std::string path = joinPath(parentDir(installer), "job.json");
  const std::string text =
      encodeUpdateJob(UpdateJob{port, kind, installer, relaunch, exitFirst, logPath});
  if (auto written = replaceWithNewFile(path, text, 0644); !written) return fail(written.error());
  return path;
}

Status copySelfTo(const std::string& destination) {
  auto self = platform::executablePath();
  if (!self) return fail(self.error());
  auto bytes = platform::readWholeFile(*self);
  if (!bytes) return fail(bytes.error());
  return replaceWithNewFile(destination, *bytes, 0755);
}

void Updater::installNow() {
  std::string installKind, installer, version;
  {
    std::lock_guard lock(mu_);
    if (state_ != UpdateState::Ready) return;
    state_ = UpdateState::Installing;
    installKind = kind_;
    installer = installerPath_;
    version = latest_;
  }

  const std::string relaunch = updateRelaunchTarget(installKind, *opts_.env);
  const bool exitFirst = exitsFirst(installKind);
  const std::string packageDir = parentDir(installer);
  const std::string logPath = joinPath(packageDir, "update.log");

  // The job and the program started from it must come from a directory nobody else can write.
  if (auto privateDir = platform::checkPrivateDir(packageDir); !privateDir) {
    setError("Güncelleme işi yazılamadı", privateDir.error());
    return;
  }
  auto jobPath = writeUpdateJob(cfg_.Port, installKind, installer, relaunch, exitFirst, logPath);
  if (!jobPath) {
    setError("Güncelleme işi yazılamadı", jobPath.error());
    return;
  }
  const std::string binPath = updaterBinPath(packageDir);
  auto copied = opts_.copySelf ? opts_.copySelf(binPath) : copySelfTo(binPath);
  if (!copied) {
    setError("Güncelleyici kopyalanamadı", copied.error());
    return;
  }
  const std::vector<std::string> args{"--apply-update", *jobPath};
  auto started = opts_.startProcess ? opts_.startProcess(binPath, args)
                                    : platform::startDetached(binPath, args);
  if (!started) {
    setError("Güncelleyici başlatılamadı", started.error());
    return;
  }
  smartlog::info(smartlog::kUpdate, "Güncelleme kurulumu başlatıldı",
                 "version=" + version + " kind=" + installKind);

  if (exitFirst) {
    if (opts_.exitForInstall) opts_.exitForInstall();
    return;
  }
  opts_.startTask([self = shared_from_this()] { self->installWatchdog(); });
}

void Updater::installWatchdog() {
  if (!opts_.wait(kInstallGrace)) return;
  std::lock_guard lock(mu_);
  if (state_ == UpdateState::Installing) state_ = UpdateState::Ready;
}

}  // namespace dokel::update
