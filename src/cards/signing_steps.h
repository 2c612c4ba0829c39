#pragma once

// The steps of single and batch signing that work on an open card session's certificate and
// signer. The aggregator's Sign and signBatch (signing.cpp) wrap them in the card lock and the
// session's lifetime.

#include <openssl/x509.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cades/sign.h"
#include "cards/cancellation.h"
#include "cards/sign_types.h"
#include "core/digest_signer.h"
#include "core/error.h"

namespace dokel::cards {

inline constexpr const char* kRequestTimedOut = "İstek zaman aşımına uğradı.";
inline constexpr const char* kRequestCancelled = "İstek iptal edildi.";

// invalid_content when the content's text was not Base64, then invalid_existing_sgn when the
// existing file's text was not.
Status checkDocument(const DecodedDocument& document);

// A new signature file over the content's digest, or a signer appended to existing. The CMS
// layer's coded errors are ApiErrors already and pass through as they are; a card error raised
// while the CMS layer had the card sign stays inside the CMS layer's error.
Result<SignResult> signWithSession(const X509* certificate, dokel::DigestSigner& signer,
                                   std::string_view existing, const cades::ContentDigest& content,
                                   const cades::NowFn& now = {});

// One batch item signed in the open session. The item's document is released once taken, so that a
// batch holds each document only while it is being signed. When the card refused the login its key
// asks for at every signature, the entry carries that refusal's message (as a refused batch login
// would) and loginRefused, when given, is set.
BatchSignItemResult signOneItem(const X509* certificate, dokel::DigestSigner& signer,
                                BatchSignItem& item, const cades::NowFn& now = {},
                                bool* loginRefused = nullptr);

// Every item in order with the same session; before each item the cancellation is asked, and
// once it reports a cause the remaining items get the cancellation text instead. After a refused
// signature login the remaining items get its message without a try: the same PIN would be
// refused again, and each refusal brings the card closer to locking.
std::vector<BatchSignItemResult> signBatchItems(const Cancellation& cancellation,
                                                const X509* certificate,
                                                dokel::DigestSigner& signer,
                                                std::vector<BatchSignItem>& items,
                                                const cades::NowFn& now = {});

// Entries from first to the end become {ID, the cancellation text of cause}.
void cancelRemaining(std::vector<BatchSignItemResult>& results,
                     const std::vector<BatchSignItem>& items, std::size_t first, CancelCause cause);

// The message of a batch entry for failure: the ApiError's message when failure itself
// carries one (not merely a cause of it), otherwise "İmzalama başarısız.".
std::string batchItemErrorText(const Error& failure);

}  // namespace dokel::cards
