#include "update/updater.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "build_config.h"
#include "core/detached_task.h"
#include "core/editor_site.h"
#include "core/utf8_path.h"
#include "core/version.h"
#include "httpclient/http_client.h"
#include "platform/files.h"
#include "platform/private_dir.h"
#include "smartlog/smartlog.h"
#include "update/update_platform.h"
#include "updatefeed/artifact_url.h"
#include "updatefeed/semver.h"
#include "updatefeed/sha256_hex.h"

namespace dokel::update {
namespace {

using namespace std::chrono_literals;
namespace feed = updatefeed;

constexpr auto kFirstCheckDelay = 90s;
constexpr auto kCheckInterval = 6h;

// A GET of the update host: the proxy from the environment except for the loopback address,
// redirections followed, our User-Agent.
httpclient::Request updateRequest(const std::string& url, std::chrono::milliseconds timeout,
                                  std::size_t limit) {
  httpclient::Request request;
  request.url = url;
  request.timeout = timeout;
  request.maxAnswerBytes = limit;
  // A proxy cannot reach this machine's loopback address, so requests there never use one.
  request.noProxy = feed::isLoopbackHttpUrl(url);
  request.followRedirects = true;
  request.userAgent = kUserAgent;
  return request;
}

}  // namespace

Updater::Updater(state::Config cfg, UpdaterOptions options)
    : cfg_(std::move(cfg)), opts_(std::move(options)) {
  if (opts_.pubKeyHex.empty()) opts_.pubKeyHex = build::kUpdatePublicKeyHex;
  if (!opts_.kindFn) opts_.kindFn = [] { return updateArtifactKind(); };
  if (opts_.env == nullptr) opts_.env = &platform::processEnvironment();
  if (opts_.tempDir.empty()) opts_.tempDir = platform::systemTempDir();
  if (!opts_.startTask) opts_.startTask = startDetachedTask;
  if (!opts_.exitForInstall) {
    opts_.exitForInstall = [] {
      std::fflush(nullptr);
      std::_Exit(0);
    };
  }
  if (!opts_.now) opts_.now = [] { return std::chrono::steady_clock::now(); };
  if (!opts_.wait) {
    opts_.wait = [](std::chrono::steady_clock::duration d) {
      std::this_thread::sleep_for(d);
      return true;
    };
  }
}

std::shared_ptr<Updater> newUpdater(const state::Config& cfg, UpdaterOptions options) {
  return std::make_shared<Updater>(cfg, std::move(options));
}

std::string Updater::manifestUrl() const {
  if (std::string url = opts_.env->get(kManifestUrlVariable); !url.empty()) return url;
  return build::kUpdateManifestUrl;
}

void Updater::run() {
  if (!cfg_.autoUpdateEnabled()) {
    smartlog::info(smartlog::kUpdate, "Otomatik güncelleme kapalı");
    return;
  }
  if (!opts_.wait(kFirstCheckDelay)) return;
  checkNow();
  // Ticks every 6 hours from the first check; a tick missed during a long check is dropped.
  auto next = opts_.now() + kCheckInterval;
  for (;;) {
    auto remaining = next - opts_.now();
    if (!opts_.wait(remaining > 0s ? remaining : std::chrono::steady_clock::duration::zero()))
      return;
    checkNow();
    const auto now = opts_.now();
    do {
      next += kCheckInterval;
    } while (next <= now);
  }
}

void Updater::checkNow() {
  {
    std::lock_guard lock(mu_);
    if (state_ == UpdateState::Checking || state_ == UpdateState::Downloading ||
        state_ == UpdateState::Installing)
      return;
    state_ = UpdateState::Checking;
  }

  auto manifest = fetchManifest();
  if (!manifest) {
    setError("Manifest alınamadı", manifest.error());
    return;
  }
  const std::string version = manifest->Version;
  if (feed::compareSemver(version, kVersion) <= 0) {
    setState(UpdateState::UpToDate, "");
    return;
  }

  const std::string platformKind = opts_.kindFn();
  auto found = manifest->Artifacts.find(platformKind);
  if (platformKind == kManualKind || found == manifest->Artifacts.end()) {
    setState(UpdateState::Manual, version);
    notifyOnce(version, "Yeni sürüm var: " + version,
               editor::siteHost() + "/indir adresinden güncelleyebilirsin.");
    return;
  }

  {
    std::lock_guard lock(mu_);
    if (!installerPath_.empty() && latest_ == version && platform::pathExists(installerPath_)) {
      state_ = UpdateState::Ready;
      return;
    }
    state_ = UpdateState::Downloading;
    latest_ = version;
  }
  auto path = download(platformKind, found->second.URL, found->second.Sha256);
  if (!path) {
    setError("Güncelleme indirilemedi", path.error());
    return;
  }
  setState(UpdateState::Ready, version, platformKind, *path);
  smartlog::info(smartlog::kUpdate, "Güncelleme indirildi",
                 "version=" + version + " kind=" + platformKind);

  if (cfg_.autoUpdateEnabled() && installsAutomatically(platformKind)) {
    installNow();
  } else {
    notifyOnce(version, "Yeni sürüm indirildi: " + version,
               "Saat yanındaki Nuvari DOKEL Helper menüsünden kurabilirsin.");
  }
}

Result<feed::Manifest> Updater::fetchManifest() {
  const std::string url = manifestUrl();
  auto bytes = fetchBytes(url, kManifestLimit);
  if (!bytes) return fail(bytes.error());
  auto signature = fetchBytes(url + ".sig", kSignatureLimit);
  if (!signature) return fail(signature.error());
  return feed::verify(*bytes, *signature, opts_.pubKeyHex);
}

Result<std::string> Updater::fetchBytes(const std::string& url, std::size_t limit) {
  if (opts_.fetchOverride) {
    if (auto answer = opts_.fetchOverride(url)) return *answer;
  }
  // Bytes past the limit are not read: an oversized manifest then fails its signature check.
  auto response = httpclient::perform(updateRequest(url, opts_.manifestTimeout, limit));
  if (!response) return fail(response.error());
  if (response->status != 200) {
    return fail(url + ": http " + std::to_string(response->status));
  }
  return std::move(response->body);
}

Result<std::string> Updater::download(const std::string& artifactKind, const std::string& url,
                                      const std::string& sha256) {
  std::string bytes;
  std::optional<Result<std::string>> overridden;
  if (opts_.fetchOverride) overridden = opts_.fetchOverride(url);
  if (overridden) {
    if (!*overridden) return fail(overridden->error());
    bytes = std::move(**overridden);
  } else {
    auto response = httpclient::perform(updateRequest(url, opts_.downloadTimeout, kPackageLimit));
    if (!response) return fail(response.error());
    if (response->status != 200) {
      return fail("indirme http " + std::to_string(response->status));
    }
    bytes = std::move(response->body);
  }

  // Nothing reaches the disk unless it is the package the signed manifest names.
  if (feed::fileSha256Hex(bytes) != sha256) return fail("sha256 uyuşmuyor");

  auto dir = platform::makePrivateTempDir(opts_.tempDir, "nuvaridokel-update-");
  if (!dir) return fail(dir.error());
  const std::string path = *dir + "/" + artifactFileName(artifactKind);
  if (auto written = platform::writeNewFile(path, bytes, 0644); !written) {
    (void)platform::removeFile(path);
    std::error_code ignored;
    std::filesystem::remove(pathFromUtf8(*dir), ignored);
    return fail(written.error());
  }
  return path;
}

void Updater::setState(UpdateState newState, const std::string& newLatest,
                       const std::string& newKind, const std::string& newInstallerPath) {
  std::lock_guard lock(mu_);
  state_ = newState;
  latest_ = newLatest;
  if (!newKind.empty()) kind_ = newKind;
  if (!newInstallerPath.empty()) installerPath_ = newInstallerPath;
}

void Updater::setError(const std::string& message, const Error& err) {
  smartlog::warning(smartlog::kUpdate, message, err.text());
  std::lock_guard lock(mu_);
  state_ = UpdateState::Error;
}

void Updater::notifyOnce(const std::string& version, const std::string& title,
                         const std::string& body) {
  {
    std::lock_guard lock(mu_);
    if (version == notifiedVersion_) return;
    notifiedVersion_ = version;
  }
  if (opts_.notifyFn) opts_.notifyFn(title, body);
}

UpdateStatus Updater::updateSnapshot() {
  std::lock_guard lock(mu_);
  return UpdateStatus{state_, latest_};
}

}  // namespace dokel::update
