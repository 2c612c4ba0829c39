#pragma once

// The interfaces through which the sign endpoints see the reader aggregator, so that a handler
// can be tested with a signer of its own. (dokel::DigestSigner, the private-key operation of a
// card, is another thing: these sign whole documents.)

#include <cstdint>
#include <string_view>
#include <vector>

#include "cards/cancellation.h"
#include "cards/sign_types.h"
#include "core/error.h"

namespace dokel::cards {

class DocumentSigner {
 public:
  virtual ~DocumentSigner() = default;
  // One document signed with the card in request.SlotID. The error is a apierror::ApiError,
  // possibly inside an error of the CMS layer, or another error of the CMS layer. A request that
  // is cancelled by the time the card lock is held makes no card call and fails with
  // cancelledError.
  virtual Result<SignResult> sign(const SignRequest& request, const Cancellation& cancellation) = 0;
  // A request that is never cancelled.
  Result<SignResult> sign(const SignRequest& request) { return sign(request, Cancellation()); }
};

class BatchSigner {
 public:
  virtual ~BatchSigner() = default;
  // Every item signed in one session with one login; one result per item, in item order.
  // Never fails as a whole: a failure shows in the items' Error texts. The cancellation is asked
  // once the card lock is held, before the session is opened, and again before each item; from
  // then on the items get the cancellation text. Items are taken by value so that each document
  // can be released as soon as it is signed.
  virtual std::vector<BatchSignItemResult> signBatch(const Cancellation& cancellation,
                                                     std::vector<BatchSignItem> items,
                                                     std::uint64_t slotId,
                                                     std::string_view pin) = 0;
};

}  // namespace dokel::cards
