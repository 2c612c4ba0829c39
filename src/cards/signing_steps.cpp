#include "cards/signing_steps.h"

#include <utility>

#include "cades/errors.h"
#include "cards/certificate_text.h"
#include "cards/dn_text.h"
#include "core/api_error.h"
#include "core/base64.h"
#include "smartlog/smartlog.h"

namespace dokel::cards {

using apierror::ApiError;

namespace {

Error notBase64(std::size_t offset) {
  return Error("base64: invalid data at input byte " + std::to_string(offset));
}

}  // namespace

Status checkDocument(const DecodedDocument& document) {
  if (document.ContentFault) {
    return std::unexpected(apierror::makeError(
        ApiError{apierror::codes::kInvalidContent, apierror::messages::kInvalidContent, {}},
        notBase64(*document.ContentFault)));
  }
  if (document.ExistingFault) {
    return std::unexpected(cades::invalidExistingSgn(notBase64(*document.ExistingFault)));
  }
  return {};
}

Result<SignResult> signWithSession(const X509* certificate, dokel::DigestSigner& signer,
                                   std::string_view existing, const cades::ContentDigest& content,
                                   const cades::NowFn& now) {
  // A digest that could not be computed when the document was read.
  if (content.sha256.size() != 32) return fail("sha256 failed");
  auto sgn = cades::signOrAppend(existing, content, certificate, signer, now);
  if (!sgn) return std::unexpected(sgn.error());
  return SignResult{std::move(*sgn), subjectText(certificate), serialNumberDecimal(certificate)};
}

std::string batchItemErrorText(const Error& failure) {
  const ApiError* own = failure.find<ApiError>();
  // A payload found through the cause belongs to an inner error, not to failure itself.
  if (own != nullptr && failure.cause() != nullptr && failure.cause()->find<ApiError>() == own) {
    own = nullptr;
  }
  return own != nullptr ? own->Message : apierror::messages::kSigningFailedGeneric;
}

namespace {

// The refusal of a signature login somewhere in failure's chain: the card's answer to the PIN
// (pin_incorrect) or to a card that has gone meanwhile (no_token).
const ApiError* refusedSignatureLogin(const Error& failure) {
  const ApiError* found = apierror::findApiError(failure);
  if (found == nullptr) return nullptr;
  if (found->Code == apierror::codes::kPinIncorrect || found->Code == apierror::codes::kNoToken) {
    return found;
  }
  return nullptr;
}

}  // namespace

BatchSignItemResult signOneItem(const X509* certificate, dokel::DigestSigner& signer,
                                BatchSignItem& item, const cades::NowFn& now, bool* loginRefused) {
  BatchSignItemResult result;
  result.ID = item.ID;
  // Taken out whole, so that the existing file's bytes and their budget share go with it.
  DecodedDocument document = std::exchange(item.Document, DecodedDocument{});
  if (document.ContentFault) {
    result.Error = apierror::messages::kInvalidContent;
    return result;
  }
  if (document.ExistingFault) {
    result.Error = apierror::messages::kInvalidExistingSgn;
    return result;
  }
  auto signed_ = signWithSession(certificate, signer, document.ExistingSgn,
                                 cades::ContentDigest{std::move(document.ContentSha256)}, now);
  if (!signed_) {
    // The item's answer carries a short text only; the log keeps the card's own error (a card
    // pulled mid-batch, a refused key).
    smartlog::warning(smartlog::kPkcs11, "Toplu imzada belge imzalanamadı",
                      "err=" + signed_.error().text());
    if (const ApiError* refused = refusedSignatureLogin(signed_.error())) {
      result.Error = refused->Message;
      if (loginRefused != nullptr) *loginRefused = true;
    } else {
      result.Error = batchItemErrorText(signed_.error());
    }
    return result;
  }
  result.SgnBase64 = base64Encode(signed_->SgnBytes);
  result.CertificateSubject = std::move(signed_->CertificateSubject);
  result.CertificateSerial = std::move(signed_->CertificateSerial);
  return result;
}

std::vector<BatchSignItemResult> signBatchItems(const Cancellation& cancellation,
                                                const X509* certificate,
                                                dokel::DigestSigner& signer,
                                                std::vector<BatchSignItem>& items,
                                                const cades::NowFn& now) {
  std::vector<BatchSignItemResult> results(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const CancelCause cause = cancellation.cause(); cause != CancelCause::None) {
      cancelRemaining(results, items, i, cause);
      break;
    }
    bool loginRefused = false;
    results[i] = signOneItem(certificate, signer, items[i], now, &loginRefused);
    if (loginRefused) {
      for (std::size_t rest = i + 1; rest < items.size(); ++rest) {
        results[rest].ID = items[rest].ID;
        results[rest].Error = results[i].Error;
      }
      break;
    }
  }
  return results;
}

void cancelRemaining(std::vector<BatchSignItemResult>& results,
                     const std::vector<BatchSignItem>& items, std::size_t first,
                     CancelCause cause) {
  const char* text = cause == CancelCause::DeadlineExpired ? kRequestTimedOut : kRequestCancelled;
  for (std::size_t i = first; i < items.size() && i < results.size(); ++i) {
    results[i] = BatchSignItemResult{};
    results[i].ID = items[i].ID;
    results[i].Error = text;
  }
}

}  // namespace dokel::cards
