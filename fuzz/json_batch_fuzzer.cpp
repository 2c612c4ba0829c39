// The body of a batch sign request, read the way the server reads it: in uneven pieces through
// the pull reader. Then the same bytes through the reader alone, token by token, compared with
// an independent JSON parser.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/batch_sign_decoder.h"
#include "chunked_source.h"
#include "core/api_error.h"
#include "core/json_pull_reader.h"
#include "invariant.h"
#include "json_reference.h"

using namespace dokel;
using dokel::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto batch = api::decodeBatchSignRequest(fuzz::ChunkedSource(input));
  if (batch) {
    check(!batch->results.empty(), "an accepted batch has items");
    check(batch->results.size() <= api::kMaxBatchItems, "at most the item limit");
    check(batch->signable.size() == batch->signableIndexes.size(), "one index per signable item");
    std::size_t previous = 0;
    for (std::size_t i = 0; i < batch->signable.size(); ++i) {
      const std::size_t index = batch->signableIndexes[i];
      check(index < batch->results.size(), "signable index within the results");
      check(i == 0 || index > previous, "signable indexes ascend");
      check(batch->results[index].Error.empty(), "a signable item carries no error");
      check(batch->results[index].ID == batch->signable[i].ID, "the result echoes the item's id");
      const cards::DecodedDocument& document = batch->signable[i].Document;
      check(document.ContentTextLength != 0, "a signable item has content");
      check(document.ContentTextLength + document.ExistingTextLength <= api::kMaxBatchItemBytes,
            "a signable item is within the per-item limit");
      previous = index;
    }
  } else {
    const int status = apierror::httpStatus(batch.error().Code);
    check(status >= 400 && status < 500, "a refusal is a 4xx");
    check(!batch.error().Code.empty() && !batch.error().Message.empty(),
          "a refusal names its code and message");
  }

  // The reader alone, through a buffer small enough that strings cross refills, up to the end
  // of the first value.
  JsonPullReader reader(fuzz::ChunkedSource(input), 16);
  std::vector<JsonToken> tokens;
  std::string error;
  int depth = 0;
  // Every token takes at least one byte, so the input's size bounds a correct reader's loop.
  for (std::size_t n = 0; error.empty() && (tokens.empty() || depth > 0); ++n) {
    check(n <= size, "the reader returned more tokens than the input has bytes");
    auto token = reader.next();
    if (!token) {
      error = token.error().text();
      break;
    }
    if (token->kind == JsonTokenKind::BeginObject || token->kind == JsonTokenKind::BeginArray) {
      ++depth;
    } else if (token->kind == JsonTokenKind::EndObject || token->kind == JsonTokenKind::EndArray) {
      --depth;
    } else if (token->kind == JsonTokenKind::Number) {
      token->text.clear();
    }
    tokens.push_back(std::move(*token));
  }
  const bool accepted = error.empty();

  // The same verdict and the same tokens as an independent parser, apart from the program's
  // own size limits and what differs by design.
  if (error.find(" longer than ") != std::string::npos ||
      error.find("nesting too deep") != std::string::npos) {
    return 0;
  }
  const fuzz::ReferenceReading reference = fuzz::referenceReading(input);
  if (!reference.comparable) return 0;
  check(accepted == reference.accepted, "the reader accepts what an independent parser accepts");
  if (!accepted) return 0;
  check(tokens.size() == reference.tokens.size(), "the same number of tokens");
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    check(tokens[i].kind == reference.tokens[i].kind, "the same kind of token");
    check(tokens[i].text == reference.tokens[i].text, "the same decoded text");
  }
  return 0;
}
