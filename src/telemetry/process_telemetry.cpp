#include "telemetry/process_telemetry.h"

#include <exception>
#include <thread>
#include <utility>

#include "core/api_error.h"
#include "smartlog/smartlog.h"
#include "telemetry/consent.h"

namespace dokel::telemetry {
std::shared_ptr<Telemetry> newProcessTelemetry(const std::string& statePath,
                                               std::shared_ptr<const state::PrefsStore> prefs) {
  return newTelemetry(statePath,
                      [prefs = std::move(prefs)] { return telemetryAllowed(prefs.get()); });
}

void recordSigns(Telemetry* telemetry, int attempts, int successes, const Error* failure) {
  if (telemetry == nullptr) return;
  std::string code;
  if (failure != nullptr) {
    const apierror::ApiError* coded = apierror::findApiError(*failure);
    code = coded != nullptr ? coded->Code : "sign_failed";
  }
  telemetry->recordSign(attempts, successes, code);
}

void startTelemetryTask(std::shared_ptr<Telemetry> telemetry, VendorsFn vendors) {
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
