#pragma once

// The one Telemetry object of the process: made at start-up, reached by the signing hook, the
// tray switch and the daily schedule.

#include <memory>
#include <string>

#include "core/error.h"
#include "telemetry/telemetry.h"

namespace dokel::telemetry {

// The published object; null until setUpProcessTelemetry (or a test) publishes one.
std::shared_ptr<Telemetry> processTelemetry();
void setProcessTelemetry(std::shared_ptr<Telemetry> telemetry);

// Makes the object on statePath ("telemetry.json") with the rule telemetryAllowed and publishes
// it. Fits loadUserState's TelemetrySetUp.
void setUpProcessTelemetry(const std::string& statePath);

// The signing hook: the outcome of one Sign or signBatch call. The code is empty without a
// failure, otherwise the code of a coded API error anywhere in its causes, or "sign_failed".
// Does nothing while no object is published. Fits cards::SignOutcomeRecorder.
void recordSigns(int attempts, int successes, const Error* failure);

// Runs the published object's schedule on a task of its own over vendors (the aggregator's
// loaded vendor IDs). Does nothing when no object is published.
void startTelemetryTask(VendorsFn vendors);

}  // namespace dokel::telemetry
