#pragma once

// The running helper's Telemetry object: made at start-up over the user's preferences, fed by
// the signing hook, switched by the tray and run on the daily schedule.

#include <memory>
#include <string>

#include "core/error.h"
#include "state/prefs.h"
#include "telemetry/telemetry.h"

namespace dokel::telemetry {

// The object on statePath ("telemetry.json") with the rule telemetryAllowed over prefs (the
// defaults when prefs is null).
std::shared_ptr<Telemetry> newProcessTelemetry(const std::string& statePath,
                                               std::shared_ptr<const state::PrefsStore> prefs);

// The signing hook: the outcome of one sign or signBatch call. The code is empty without a
// failure, otherwise the code of a coded API error anywhere in its causes, or "sign_failed".
// Does nothing without an object.
void recordSigns(Telemetry* telemetry, int attempts, int successes, const Error* failure);

// Runs the object's schedule on a task of its own over vendors (the aggregator's loaded vendor
// IDs). Does nothing without an object.
void startTelemetryTask(std::shared_ptr<Telemetry> telemetry, VendorsFn vendors);

}  // namespace dokel::telemetry
