#pragma once

// Where signing reports its outcomes for the usage summary (ReaderAggregator's recorder).

#include <functional>

#include "core/error.h"

namespace dokel::cards {

// attempts and successes of one sign or signBatch call; failure: the error of a failed single
// sign or of a batch whose session could not be opened, nullptr otherwise.
using SignOutcomeRecorder = std::function<void(int attempts, int successes, const Error* failure)>;

}  // namespace dokel::cards
