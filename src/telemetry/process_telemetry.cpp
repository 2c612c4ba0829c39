#include "telemetry/process_telemetry.h"

#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include "core/api_error.h"
#include "smartlog/smartlog.h"
#include "telemetry/consent.h"

namespace dokel::telemetry {
namespace {

std::atomic<std::shared_ptr<Telemetry>>& published() {
  static std::atomic<std::shared_ptr<Telemetry>> telemetry;
  return telemetry;
}

}  // namespace

std::shared_ptr<Telemetry> processTelemetry() {
  return published().load();
}

void setProcessTelemetry(std::shared_ptr<Telemetry> telemetry) {
  published().store(std::move(telemetry));
}

void setUpProcessTelemetry(const std::string& statePath) {
  setProcessTelemetry(newTelemetry(statePath, telemetryAllowed));
}

void recordSigns(int attempts, int successes, const Error* failure) {
  std::shared_ptr<Telemetry> telemetry = processTelemetry();
  if (!telemetry) return;
  std::string code;
  if (failure != nullptr) {
    const apierror::ApiError* coded = apierror::findApiError(*failure);
    code = coded != nullptr ? coded->Code : "sign_failed";
  }
  telemetry->recordSign(attempts, successes, code);
}

void startTelemetryTask(VendorsFn vendors) {
  std::shared_ptr<Telemetry> telemetry = processTelemetry();
  if (!telemetry) return;
  // The schedule lasts as long as the process; nothing may escape its thread.
  std::thread([telemetry, vendors = std::move(vendors)]() mutable {
    try {
      telemetry->run(std::move(vendors), [](std::chrono::milliseconds delay) {
        std::this_thread::sleep_for(delay);
        return true;
      });
    } catch (const std::exception& e) {
      smartlog::error(smartlog::kGeneral, "Kullanım istatistiği görevi durdu", e.what());
    } catch (...) {
      smartlog::error(smartlog::kGeneral, "Kullanım istatistiği görevi durdu");
    }
  }).detach();
}

}  // namespace dokel::telemetry
