#include <algorithm>
#include <optional>
#include <utility>

#include "cards/reader_aggregator.h"
#include "cards/signing_steps.h"
#include "core/api_error.h"

// Single and batch signing: the aggregator's Sign and signBatch around the steps of
// signing_steps.cpp. Each holds the card lock for its whole operation and closes its session
// before the lock is released, on every path.

namespace dokel::cards {

Result<SignResult> ReaderAggregator::sign(const SignRequest& request,
                                          const Cancellation& cancellation) {
  auto result = signDocument(request, cancellation);
  reportSignOutcome(1, result ? 1 : 0, result ? nullptr : &result.error());
  return result;
}

Result<SignResult> ReaderAggregator::signDocument(const SignRequest& request,
                                                  const Cancellation& cancellation) {
  auto lock = lockCards();
  // The request may have waited here behind a long batch: once nobody will receive the answer,
  // it must not cost a PIN try or a signature.
  if (const CancelCause cause = cancellation.cause(); cause != CancelCause::None) {
    return std::unexpected(cancelledError(cause));
  }
  // Both Base64 checks come before any card access: a malformed request never costs a PIN try.
  const DecodedDocument& document = request.Document;
  if (auto checked = checkDocument(document); !checked) {
    return std::unexpected(checked.error());
  }

  auto slot = openSlotSessionLocked(request.SlotID, request.Pin.view());
  if (!slot) return std::unexpected(slot.error());
  auto result = signWithSession(slot->certificate.get(), *slot->signer, document.ExistingSgn,
                                cades::ContentDigest{document.ContentSha256});
  slot->session.close();
  return result;
}

std::vector<BatchSignItemResult> ReaderAggregator::signBatch(const Cancellation& cancellation,
                                                             std::vector<BatchSignItem> items,
                                                             std::uint64_t slotId,
                                                             std::string_view pin) {
  std::optional<Error> sessionFailure;
  auto results = signBatch(cancellation, items, slotId, pin, sessionFailure);
  const auto succeeded = std::count_if(
      results.begin(), results.end(), [](const BatchSignItemResult& r) { return r.Error.empty(); });
  reportSignOutcome(static_cast<int>(items.size()), static_cast<int>(succeeded),
                    sessionFailure ? &*sessionFailure : nullptr);
  return results;
}

std::vector<BatchSignItemResult> ReaderAggregator::signBatch(const Cancellation& cancellation,
                                                             std::vector<BatchSignItem>& items,
                                                             std::uint64_t slotId,
                                                             std::string_view pin,
                                                             std::optional<Error>& sessionFailure) {
  auto lock = lockCards();
  std::vector<BatchSignItemResult> results(items.size());
  // Asked before the session is opened, not only between items: a batch that waited for the
  // lock past its budget, or whose client left meanwhile, does not log in.
  if (const CancelCause cause = cancellation.cause(); cause != CancelCause::None) {
    cancelRemaining(results, items, 0, cause);
    return results;
  }
  // One session and one login for the whole batch.
  auto slot = openSlotSessionLocked(slotId, pin);
  if (!slot) {
    const std::string text = batchItemErrorText(slot.error());
    for (std::size_t i = 0; i < items.size(); ++i) {
      results[i].ID = items[i].ID;
      results[i].Error = text;
    }
    sessionFailure = slot.error();
    return results;
  }
  results = signBatchItems(cancellation, slot->certificate.get(), *slot->signer, items);
  slot->session.close();
  return results;
}

}  // namespace dokel::cards
