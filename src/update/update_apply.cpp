#include "update/update_apply.h"

#include <cstdio>
#include <thread>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/loopback_port.h"
#include "platform/private_dir.h"
#include "update/update_platform.h"
#include "updatefeed/manifest.h"

namespace dokel::update {
namespace {

using namespace std::chrono_literals;
namespace feed = updatefeed;

constexpr auto kPortWait = 30s;
constexpr auto kPortRetry = 500ms;

// msiexec's exit codes for an installation that is complete but waits for a restart of the
// computer (ERROR_SUCCESS_REBOOT_REQUIRED, ERROR_SUCCESS_REBOOT_INITIATED).
constexpr long kMsiRestartRequired = 3010;
constexpr long kMsiRestartInitiated = 1641;

bool isMsiKind(const std::string& kind) {
  return kind == feed::kWindowsX64Msi || kind == feed::kWindowsX86Msi;
}

ApplyHooks withDefaults(ApplyHooks hooks) {
  if (!hooks.installArgv) hooks.installArgv = installArgv;
  if (!hooks.runCommand) hooks.runCommand = platform::runCommand;
  if (!hooks.relaunch) hooks.relaunch = relaunchDetached;
  if (!hooks.now) hooks.now = [] { return std::chrono::steady_clock::now(); };
  if (!hooks.sleep) {
    hooks.sleep = [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); };
  }
  return hooks;
}

std::string windowsDirJoin(const std::string& windir, const char* a, const char* b) {
  std::string path = windir;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + a + "\\" + b;
}

}  // namespace

int runApplyUpdate(const std::string& jobPath, ApplyHooks hooksIn) {
  const ApplyHooks hooks = withDefaults(std::move(hooksIn));
  auto job = readUpdateJob(jobPath);
  if (!job) {
    std::fprintf(stderr, "job okunamadi: %s\n", job.error().text().c_str());
    std::fflush(stderr);
    return 1;
  }

  ApplyLog log = ApplyLog::open(job->LogPath, hooks.logClock);
  log.line("apply baslangic kind=" + job->Kind + " installer=" + job->Installer);

  if (job->ExitFirst && !waitPortFree(job->Port, kPortWait, hooks)) {
    log.line("uyari: helper portu 30 sn icinde bosalmadi, devam ediliyor");
  }

  if (auto installed = applyInstall(log, *job, hooks); !installed) {
    log.line("kurulum hatasi: " + installed.error().text());
    if (job->ExitFirst) {
      // The helper quit for the installation and the old version is still in place.
      if (auto restarted = hooks.relaunch(job->Relaunch); !restarted) {
        log.line("eski surum yeniden baslatilamadi: " + restarted.error().text());
      }
    }
    log.close();
    return 1;
  }
  log.line("kurulum tamam");

  if (auto restarted = hooks.relaunch(job->Relaunch); !restarted) {
    log.line("yeniden baslatma hatasi: " + restarted.error().text());
  }

  (void)platform::removeFile(job->Installer);
  (void)platform::removeFile(jobPath);
  log.line("apply bitti");
  log.close();
  return 0;
}

bool waitPortFree(int port, std::chrono::steady_clock::duration limit, const ApplyHooks& hooks) {
  const auto deadline = hooks.now() + limit;
  for (;;) {
    if (platform::canListenOnLoopback(port)) return true;
    if (hooks.now() >= deadline) return false;
    hooks.sleep(kPortRetry);
    if (hooks.now() >= deadline) return platform::canListenOnLoopback(port);
  }
}

Status applyInstall(ApplyLog& log, const UpdateJob& job, const ApplyHooks& hooks) {
  if (job.Kind == feed::kLinuxX8664AppImage) return replaceFile(job.Installer, job.Relaunch);
  auto argv = hooks.installArgv(job.Kind, job.Installer);
  if (!argv) return fail(argv.error());
  platform::CommandOutcome outcome = hooks.runCommand(*argv);
  if (!outcome.output.empty()) log.line(outcome.output);
  if (isMsiKind(job.Kind) &&
      (outcome.exitCode == kMsiRestartRequired || outcome.exitCode == kMsiRestartInitiated)) {
    log.line("msiexec cikis kodu " + std::to_string(*outcome.exitCode) +
             ": kurulum yapildi, bilgisayarin yeniden baslatilmasi bekleniyor");
    return {};
  }
  return outcome.status;
}

Result<std::vector<std::string>> installArgv(const std::string& kind,
                                             const std::string& installer) {
  // The helper writes the job with a path of its own making: a quote in it means the job was
  // not written by the helper, and it is refused before any installer sees it.
  if (installer.find_first_of("'\"") != std::string::npos) {
    return fail("kurulum yolu tirnak iceremez: " + installer);
  }
  if (kind == feed::kWindowsX64Msi || kind == feed::kWindowsX86Msi) {
    const std::string windir = platform::processEnvironment().get("WINDIR");
    return std::vector<std::string>{windowsDirJoin(windir, "System32", "msiexec.exe"),
                                    "/i",
                                    installer,
                                    "/qn",
                                    "/norestart",
                                    "NUVARIDOKEL_SELFUPDATE=1"};
  }
  if (kind == feed::kLinuxAmd64Deb) {
    return std::vector<std::string>{"pkexec", "dpkg", "-i", installer};
  }
  if (kind == feed::kLinuxX8664Rpm) {
    return std::vector<std::string>{"pkexec", "rpm", "-U", "--replacepkgs", installer};
  }
  return fail("bu paket turu icin kurulum komutu yok: " + kind);
}

Status replaceFile(const std::string& source, const std::string& target) {
  auto bytes = platform::readWholeFile(source);
  if (!bytes) return fail(bytes.error());
  const std::string staged = target + ".new";
  if (auto removed = platform::removeFile(staged); !removed) return removed;
  if (auto written = platform::writeNewFile(staged, *bytes, 0755); !written) return written;
  return platform::renameReplacing(staged, target);
}

Status relaunchDetached(const std::string& path) {
  if (path.empty()) return {};
  return platform::startDetached(path, {});
}

}  // namespace dokel::update
