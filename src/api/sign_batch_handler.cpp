#include "api/sign_batch_handler.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "api/batch_sign_decoder.h"
#include "api/sign_handler.h"
#include "core/api_error.h"
#include "core/json.h"
#include "http/errors.h"

namespace dokel::api {
namespace {

nlohmann::ordered_json toJson(const cards::BatchSignItemResult& r) {
  nlohmann::ordered_json j;
  j["id"] = r.ID;
  if (!r.SgnBase64.empty()) j["sgnBase64"] = r.SgnBase64;
  if (!r.CertificateSubject.empty()) j["certificateSubject"] = r.CertificateSubject;
  if (!r.CertificateSerial.empty()) j["certificateSerial"] = r.CertificateSerial;
  if (!r.Error.empty()) j["error"] = r.Error;
  return j;
}

}  // namespace

std::chrono::seconds batchSigningBudget(std::size_t signableItems) {
  const auto perItems = std::chrono::seconds(5) * static_cast<std::int64_t>(signableItems);
  return std::max<std::chrono::seconds>(std::chrono::seconds(60), perItems);
}

std::chrono::seconds batchTimeBudget(std::size_t signableItems) {
  return batchSigningBudget(signableItems) + kBatchAnswerTime;
}

http::Handler signBatchHandler(std::shared_ptr<cards::BatchSigner> signer,
                               std::function<http::SteadyTime()> now) {
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  return [signer = std::move(signer), now = std::move(now)](http::RequestContext& ctx) {
    ctx.setBodyLimit(kSignBatchBodyLimit);
    auto batch =
        decodeBatchSignRequest([&ctx](char* buf, std::size_t n) { return ctx.readBody(buf, n); });
    if (!batch) {
      http::writeApiError(ctx, batch.error());
      return;
    }

    if (!batch->signable.empty()) {
      // Without a PIN the one login of the batch may wait for a person typing on the reader.
      const std::chrono::seconds typing =
          batch->pin.empty() ? kPinPadEntryTime : std::chrono::seconds(0);
      const http::SteadyTime start = now() + typing;
      // Signing stops at the end of its own budget; the connection lives on for the answer, so
      // that the items signed by then reach the client.
      const http::SteadyTime signingStop = start + batchSigningBudget(batch->signable.size());
      const http::SteadyTime connectionDeadline = start + batchTimeBudget(batch->signable.size());
      ctx.setReadDeadline(connectionDeadline);
      ctx.setWriteDeadline(connectionDeadline);
      const cards::Cancellation cancellation(signingStop, now, [&ctx] { return ctx.clientGone(); });
      std::vector<cards::BatchSignItemResult> signedItems;
      if (signer) {
        signedItems = signer->signBatch(cancellation, std::move(batch->signable), batch->slotID,
                                        batch->pin.view());
      }
      for (std::size_t k = 0; k < batch->signableIndexes.size(); ++k) {
        auto& slot = batch->results[batch->signableIndexes[k]];
        if (k < signedItems.size()) {
          slot = std::move(signedItems[k]);
        } else {
          slot.Error = apierror::messages::kSigningFailedGeneric;  // no signer behind the route
        }
      }
    }

    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    for (const auto& r : batch->results) results.push_back(toJson(r));
    nlohmann::ordered_json body;
    body["results"] = std::move(results);
    http::writeJson(ctx, 200, encodeApiBody(body));
  };
}

}  // namespace dokel::api
