#include "api/sign_handler.h"

#include <nlohmann/json.hpp>

#include "api/sign_request_decoder.h"
#include "core/api_error.h"
#include "core/base64.h"
#include "core/json.h"
#include "http/errors.h"

namespace dokel::api {
namespace {

namespace codes = apierror::codes;
namespace messages = apierror::messages;

void writeInvalid(http::RequestContext& ctx, const char* message) {
  http::writeErrorBody(ctx, 400, {{"code", codes::kInvalidRequest}, {"message", message}});
}

void writeSignFailed(http::RequestContext& ctx) {
  http::writeErrorBody(
      ctx, 500, {{"code", codes::kSignFailed}, {"message", messages::kSigningFailedGeneric}});
}

}  // namespace

http::Handler signHandler(std::shared_ptr<cards::DocumentSigner> signer,
                          std::function<http::SteadyTime()> now) {
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  return [signer = std::move(signer), now = std::move(now)](http::RequestContext& ctx) {
    ctx.setBodyLimit(kSignBodyLimit);
    // The documents are digested as the body arrives.
    auto request = decodeSignRequest(
        [&ctx](char* buf, std::size_t n) { return ctx.readBody(buf, n); }, ctx.contentLength());
    if (!request) {
      writeInvalid(ctx, messages::kInvalidJson);
      return;
    }
    if (request->Document.ContentTextLength == 0) {
      writeInvalid(ctx, messages::kContentRequired);
      return;
    }
    // The existing signatures of the requests under way already fill their budget.
    if (request->Document.ExistingOverBudget) {
      http::writeErrorBody(ctx, 503,
                           {{"code", codes::kBusy}, {"message", messages::kSignaturesBusy}});
      return;
    }
    if (!signer) {
      writeSignFailed(ctx);
      return;
    }
    // Signing may wait for the card lock behind a batch; by then the answer may be past its
    // deadline or its client gone. The signer then gives up before the card is touched, and the
    // general failure below is all that can be said (if it can still be written at all).
    const cards::Cancellation cancellation(ctx.writeDeadline(), now,
                                           [&ctx] { return ctx.clientGone(); });
    if (request->Pin.empty()) {
      // The PIN may be typed on the reader once the card is ours: the answer then waits for a
      // person, not only the card. The cancellation keeps the deadline the request came with, so
      // a request that waited for the card past it is still given up.
      if (const auto deadline = ctx.writeDeadline()) {
        ctx.setReadDeadline(*deadline + kPinPadEntryTime);
        ctx.setWriteDeadline(*deadline + kPinPadEntryTime);
      }
    }
    auto result = signer->sign(*request, cancellation);
    if (!result) {
      if (const auto* cardError = apierror::findApiError(result.error())) {
        http::writeApiError(ctx, *cardError);
      } else {
        writeSignFailed(ctx);
      }
      return;
    }
    nlohmann::ordered_json body;
    body["certificateSerial"] = result->CertificateSerial;
    body["certificateSubject"] = result->CertificateSubject;
    body["sgnBase64"] = base64Encode(result->SgnBytes);
    http::writeJson(ctx, 200, encodeApiBody(body));
  };
}

}  // namespace dokel::api
