#pragma once

// The updater keeps the helper current: it checks the signed update manifest 90 seconds after
// start and every 6 hours (while automatic updates are on) or when the user asks, downloads a
// newer package for this platform, checks its SHA-256 against the manifest, and then installs it
// at once or tells the user it is ready. Its state is shown by the tray and "/api/status".

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/status_snapshot.h"
#include "platform/environment.h"
#include "state/config.h"
#include "updatefeed/manifest.h"

namespace dokel::update {

// The environment variable that redirects the manifest location.
inline constexpr const char* kManifestUrlVariable = "NUVARIDOKEL_UPDATE_MANIFEST_URL";

inline constexpr std::size_t kManifestLimit = 1'048'576;
inline constexpr std::size_t kSignatureLimit = 4'096;
inline constexpr std::size_t kPackageLimit = 536'870'912;

// When set, asked first for every URL; an answer (bytes or an error) replaces the network.
using FetchOverride = std::function<std::optional<Result<std::string>>(const std::string& url)>;

// Waits for the duration; false when the wait was given up and the caller should stop.
using WaitFn = std::function<bool(std::chrono::steady_clock::duration)>;
using SteadyClockFn = std::function<std::chrono::steady_clock::time_point()>;

// The updater's collaborators. The defaults serve the running process; tests replace them.
struct UpdaterOptions {
  std::string pubKeyHex;                // empty: the key built into the program
  std::function<std::string()> kindFn;  // empty: the running platform's artifact kind
  // Tells the user of a new version (the helper's notifications); empty: nobody is told.
  std::function<void(const std::string& title, const std::string& body)> notifyFn;
  FetchOverride fetchOverride;
  const platform::Environment* env = nullptr;  // null: the process environment
  std::string tempDir;                         // empty: the system's temporary directory
  // Starts the apply-update copy without waiting for it.
  std::function<Status(const std::string& program, const std::vector<std::string>& args)>
      startProcess;
  // Copies the running program to the destination (mode 0755, never through a link).
  std::function<Status(const std::string& destination)> copySelf;
  // Ends the helper after an exit-first hand-off: the shutdown function, then exit code 0.
  std::function<void()> exitForInstall;
  // Starts a short task of its own (the install watchdog).
  std::function<void(std::function<void()>)> startTask;
  WaitFn wait;        // empty: sleeps
  SteadyClockFn now;  // empty: the steady clock
  std::chrono::milliseconds manifestTimeout{60'000};
  std::chrono::milliseconds downloadTimeout{900'000};
};

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  Updater(state::Config cfg, UpdaterOptions options);

  // The scheduler, for the life of the process (returns only when automatic updates are off or a
  // wait is given up).
  void run();
  // One check; ignored while a check, download or installation is under way.
  void checkNow();
  // Hands the downloaded package to the apply-update process; acts only in state Ready.
  void installNow();
  UpdateStatus updateSnapshot();

  // The manifest location: the environment's setting, else the built-in one.
  std::string manifestUrl() const;

 private:
  Result<updatefeed::Manifest> fetchManifest();
  Result<std::string> fetchBytes(const std::string& url, std::size_t limit);
  Result<std::string> download(const std::string& kind, const std::string& url,
                               const std::string& sha256);
  void setState(UpdateState state, const std::string& latest, const std::string& kind = {},
                const std::string& installerPath = {});
  void setError(const std::string& message, const Error& err);
  void notifyOnce(const std::string& version, const std::string& title, const std::string& body);
  void installWatchdog();

  std::mutex mu_;
  const state::Config cfg_;
  UpdateState state_ = UpdateState::Idle;
  std::string latest_;
  std::string kind_;
  std::string installerPath_;
  std::string notifiedVersion_;
  UpdaterOptions opts_;
};

std::shared_ptr<Updater> newUpdater(const state::Config& cfg, UpdaterOptions options = {});

}  // namespace dokel::update
