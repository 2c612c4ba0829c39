// The body of a batch sign request, read the way the server reads it: in uneven pieces through
// the pull reader. Then the same bytes through the reader alone, token by token, with a buffer
// small enough that every string crosses refills.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/batch_sign_decoder.h"
#include "chunked_source.h"
#include "core/json_pull_reader.h"
#include "invariant.h"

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
      check(!batch->signable[i].ContentXmlBase64.empty(), "a signable item has content");
      check(batch->signable[i].ContentXmlBase64.size() +
                    batch->signable[i].ExistingSgnBase64.size() <=
                api::kMaxBatchItemBytes,
            "a signable item is within the per-item limit");
      previous = index;
    }
  } else {
    check(batch.error().status >= 400 && batch.error().status < 500, "a refusal is a 4xx");
    check(!batch.error().code.empty() && !batch.error().message.empty(),
          "a refusal names its code and message");
  }

  JsonPullReader reader(fuzz::ChunkedSource(input), 16);
  // Every token takes at least one byte, so the input's size bounds a correct reader's loop.
  for (std::size_t tokens = 0; tokens <= size; ++tokens) {
    if (!reader.next()) return 0;
  }
  fuzz::invariantBroken("the reader returned more tokens than the input has bytes");
}
