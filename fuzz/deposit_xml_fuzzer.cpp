// The certificate deposit's XML: the pull reader token by token (skipping some elements whole),
// then the deposit decoder and the certificates of both sections.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "invariant.h"
#include "trustroots/deposit.h"
#include "trustroots/xml_reader.h"

using namespace dokel;
using namespace dokel::trustroots;
using dokel::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  XmlReader reader(input);
  std::size_t starts = 0;
  // Every token but the last takes at least one byte of the document.
  for (std::size_t tokens = 0;; ++tokens) {
    check(tokens <= size + 1, "the reader returned more tokens than the document has bytes");
    auto token = reader.next();
    if (!token || token->kind == XmlToken::Kind::EndOfDocument) break;
    if (token->kind == XmlToken::Kind::StartElement && ++starts % 3 == 0) {
      if (!reader.skipElement()) break;
    }
  }

  auto depo = decodeDepo(input);
  if (!depo) return 0;
  (void)parseDepoCerts(depo->KokSertifika);
  (void)parseDepoCerts(depo->Sertifika);
  return 0;
}
