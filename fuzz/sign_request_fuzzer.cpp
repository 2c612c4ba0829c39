// The body of a single sign request, with and without the declared body length (a wrong declared
// length must not matter to the result).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/sign_request_decoder.h"
#include "chunked_source.h"
#include "invariant.h"

using namespace dokel;
using dokel::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto plain = api::decodeSignRequest(fuzz::ChunkedSource(input));
  auto sized = api::decodeSignRequest(fuzz::ChunkedSource(input), size);
  // A declared length that is a lie (a client may send anything in Content-Length).
  auto lying = api::decodeSignRequest(fuzz::ChunkedSource(input), size / 3);

  check(plain.has_value() == sized.has_value() && plain.has_value() == lying.has_value(),
        "the declared length does not change acceptance");
  if (plain) {
    const cards::DecodedDocument& document = plain->Document;
    for (const auto* other : {&*sized, &*lying}) {
      const cards::DecodedDocument& d = other->Document;
      check(d.ContentTextLength == document.ContentTextLength &&
                d.ContentSha256 == document.ContentSha256 &&
                d.ContentFault == document.ContentFault &&
                d.ExistingTextLength == document.ExistingTextLength &&
                d.ExistingSgn == document.ExistingSgn &&
                d.ExistingFault == document.ExistingFault &&
                d.ExistingOverBudget == document.ExistingOverBudget &&
                other->Pin.view() == plain->Pin.view() && other->SlotID == plain->SlotID,
            "the declared length does not change the request");
    }
  }
  return 0;
}
