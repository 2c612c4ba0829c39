#include "telemetry/telemetry.h"

#include <algorithm>
#include <utility>

#include "core/json.h"
#include "core/version.h"
#include "platform/os_info.h"
#include "platform/random.h"
#include "smartlog/smartlog.h"
#include "state/statefile.h"
#include "telemetry/post_telemetry.h"

namespace dokel::telemetry {
namespace {

constexpr std::size_t kInstallIDBytes = 16;

TelemetryCollaborators withDefaults(TelemetryCollaborators c) {
  if (!c.now) c.now = [] { return std::chrono::system_clock::now(); };
  if (!c.post) c.post = postTelemetry;
  if (!c.newInstallID) c.newInstallID = [] { return platform::randomHex(kInstallIDBytes); };
  if (!c.osVersion) c.osVersion = currentOSVersion;
  return c;
}

void removeCode(std::vector<std::string>& codes, const std::string& code) {
  std::erase(codes, code);
}

}  // namespace

Telemetry::Telemetry(std::string path, EnabledRule enabled, TelemetryCollaborators collaborators)
    : path_(std::move(path)),
      enabled_(std::move(enabled)),
      with_(withDefaults(std::move(collaborators))) {}

std::shared_ptr<Telemetry> newTelemetry(std::string path, EnabledRule enabled,
                                        TelemetryCollaborators collaborators) {
  auto t =
      std::make_shared<Telemetry>(std::move(path), std::move(enabled), std::move(collaborators));
  std::lock_guard lock(t->mu_);
  state::loadState(t->path_, t->state_);
  if (t->state_.InstallID.empty()) {
    if (auto id = t->with_.newInstallID()) {
      t->state_.InstallID = std::move(*id);
      t->saveLocked();
    }
  }
  return t;
}

void Telemetry::saveLocked() {
  state::saveState(path_, state_);
}

void Telemetry::recordSign(int attempts, int successes, const std::string& code) {
  if (attempts == 0) return;
  if (!enabled_ || !enabled_()) return;
  std::lock_guard lock(mu_);
  state_.SignAttempts += attempts;
  state_.SignSuccesses += successes;
  if (!code.empty()) {
    removeCode(state_.ErrorCodes, code);
    state_.ErrorCodes.push_back(code);
    if (state_.ErrorCodes.size() > kErrorCodesKept) {
      state_.ErrorCodes.erase(state_.ErrorCodes.begin(), state_.ErrorCodes.end() - kErrorCodesKept);
    }
  }
  saveLocked();
}

void Telemetry::clearCounts() {
  std::lock_guard lock(mu_);
  state_.SignAttempts = 0;
  state_.SignSuccesses = 0;
  state_.ErrorCodes.clear();
  saveLocked();
}

void Telemetry::installVendors(VendorsFn vendors) {
  std::lock_guard lock(mu_);
  vendors_ = std::move(vendors);
}

void Telemetry::run(VendorsFn vendors, const WaitFn& wait) {
  installVendors(std::move(vendors));
  if (!wait(kFirstCheckDelay)) return;
  do {
    sendIfDue();
  } while (wait(kCheckInterval));
}

void Telemetry::sendIfDue() {
  if (!enabled_ || !enabled_()) return;
  std::optional<TelemetryPayload> payload = duePayload();
  if (!payload) return;
  const std::string body = encodeJson(toJson(*payload));
  if (auto sent = with_.post(telemetryURL(), body); !sent) {
    smartlog::debug(smartlog::kGeneral, "Kullanım istatistiği gönderilemedi", sent.error().text());
    return;
  }
  markSent(*payload);
}

std::optional<TelemetryPayload> Telemetry::duePayload() {
  VendorsFn vendors;
  {
    std::lock_guard lock(mu_);
    vendors = vendors_;
  }
  // The vendor list is the aggregator's fixed binding list; it is read without our lock.
  std::vector<std::string> detected = vendors ? vendors() : std::vector<std::string>{};
  const std::string osVersion = sanitizeOSVersion(with_.osVersion());

  std::lock_guard lock(mu_);
  const TimePoint now = with_.now();
  if (state_.LastSentAt && now - *state_.LastSentAt < kReportDistance) return std::nullopt;
  TelemetryPayload payload;
  payload.InstallID = state_.InstallID;
  payload.HelperVersion = kVersion;
  payload.OS = platform::osName();
  payload.OSVersion = osVersion;
  payload.Arch = platform::archName();
  payload.DetectedVendors = std::move(detected);
  payload.SignAttempts = state_.SignAttempts;
  payload.SignSuccesses = state_.SignSuccesses;
  payload.LastErrorCodes = state_.ErrorCodes;
  return payload;
}

void Telemetry::markSent(const TelemetryPayload& payload) {
  std::lock_guard lock(mu_);
  state_.LastSentAt = with_.now();
  state_.SignAttempts = std::max<std::int64_t>(0, state_.SignAttempts - payload.SignAttempts);
  state_.SignSuccesses = std::max<std::int64_t>(0, state_.SignSuccesses - payload.SignSuccesses);
  for (const auto& code : payload.LastErrorCodes) removeCode(state_.ErrorCodes, code);
  saveLocked();
}

TelemetryState Telemetry::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

}  // namespace dokel::telemetry
