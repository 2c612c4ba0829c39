#pragma once

// The JSON body of "/api/sign-batch", read token by token as it arrives: per-item limits apply
// while reading, an item that fails validation gets its own error, and the 51st item is refused
// before it is decoded.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "cards/sign_types.h"
#include "core/api_error.h"
#include "core/json_pull_reader.h"
#include "core/secret.h"

namespace dokel::api {

inline constexpr std::size_t kMaxBatchItems = 50;
// Per item: length of "contentXmlBase64" plus length of "existingSgnBase64".
inline constexpr std::size_t kMaxBatchItemBytes = 33554432;

// The result of reading a batch body.
struct DecodedBatch {
  std::vector<cards::BatchSignItemResult> results;  // one per item read; failed ones hold Error
  std::vector<cards::BatchSignItem> signable;       // the items that passed validation
  std::vector<std::size_t> signableIndexes;         // position in results of each signable item
  std::uint64_t slotID = 0;
  SecretString pin;  // wiped when the batch goes away
};

// A body refused as a whole fails with invalid_request or too_many_items (both answered 400), or
// with busy (503) when an item's existing signature file does not fit the budget of the
// existing signatures held by all requests.
// Each item's documents are decoded as they are read into the item's Document, and only their
// digests (and an existing signature file's bytes) are kept.
std::expected<DecodedBatch, apierror::ApiError> decodeBatchSignRequest(const ByteSource& body);

}  // namespace dokel::api
