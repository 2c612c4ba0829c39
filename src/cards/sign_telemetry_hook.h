#pragma once

// Where signing reports its outcomes for the usage summary. Until a recorder is installed at
// start-up nothing is recorded.

#include <functional>

#include "core/error.h"

namespace dokel::cards {

// attempts and successes of one Sign or signBatch call; failure: the error of a failed single
// sign or of a batch whose session could not be opened, nullptr otherwise.
using SignOutcomeRecorder = std::function<void(int attempts, int successes, const Error* failure)>;

// Installs the recorder (an empty function removes it).
void setSignOutcomeRecorder(SignOutcomeRecorder recorder);

// Calls the installed recorder, if any.
void reportSignOutcome(int attempts, int successes, const Error* failure);

}  // namespace dokel::cards
