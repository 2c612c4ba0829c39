#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "cards/sign_sources.h"
#include "http/request_context.h"

namespace dokel::api {

// Largest body of "/api/sign-batch".
inline constexpr std::uint64_t kSignBatchBodyLimit = 536870912;

// How long a batch of n signable documents may sign: max(60 s, 5 s × n).
std::chrono::seconds batchSigningBudget(std::size_t signableItems);
// The time left after the signing budget to write the answer.
inline constexpr std::chrono::seconds kBatchAnswerTime{15};
// How long a batch of n signable documents may keep its connection: the signing budget plus the
// time for the answer.
std::chrono::seconds batchTimeBudget(std::size_t signableItems);

// POST "/api/sign-batch": signs up to 50 documents with one PIN entry and answers with one
// result per item. The connection's deadlines are moved to now + batchTimeBudget; items not
// begun by now + batchSigningBudget (or once the client has gone) get the cancellation text. A
// batch without a PIN gets kPinPadEntryTime more for its one login on a PIN-pad reader.
// now is the clock (empty: the steady clock).
http::Handler signBatchHandler(std::shared_ptr<cards::BatchSigner> signer,
                               std::function<http::SteadyTime()> now = {});

}  // namespace dokel::api
