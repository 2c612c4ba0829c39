// The DER reader over arbitrary bytes (every element, nested ones included), then the shallow
// parse of an existing signature file and the decoding of each of its signers, as appending a
// signer does with the file a client sent.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cades/cms_shallow.h"
#include "cades/der.h"
#include "invariant.h"

using namespace dokel;
using namespace dokel::cades;
using dokel::fuzz::check;

namespace {

bool within(std::string_view inner, std::string_view outer) {
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

// Checks what the reader promises about each element and walks into constructed ones.
void walk(std::string_view input, int depth) {
  auto elements = splitASN1Elements(input);
  if (!elements) return;
  std::size_t total = 0;
  for (const RawElement& e : *elements) {
    check(within(e.bytes, input), "an element lies inside its input");
    check(within(e.contents, e.bytes) &&
              e.contents.data() + e.contents.size() == e.bytes.data() + e.bytes.size(),
          "the contents end the element");
    check(!e.bytes.empty() && static_cast<std::uint8_t>(e.bytes[0]) == e.tag,
          "the tag is the element's first byte");
    total += e.bytes.size();
    // Only minimal definite lengths are read, so writing a low-numbered tag again gives the
    // same bytes.
    if ((e.tag & 0x1F) != 0x1F) {
      check(wrapASN1(e.tag, e.contents) == e.bytes, "re-encoding an element gives its bytes");
    }
    if (e.tag == tag::kInteger) {
      std::string_view minimal = minimalIntegerContents(e.contents);
      check(within(minimal, e.contents), "the minimal form is part of the contents");
      check(integersEqual(e.contents, minimal), "an integer equals its minimal form");
      (void)decodeSmallInteger(e.contents);
    }
    if ((e.tag & 0x20) != 0 && depth < 16) walk(e.contents, depth + 1);
  }
  check(total == input.size(), "the elements cover the input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  walk(input, 0);

  auto parsed = parseSignedDataShallow(input);
  if (!parsed) return 0;
  check(!parsed->signerInfos.empty(), "a parsed file has a signer");
  for (const RawElement& raw : parsed->signerInfos) {
    check(within(raw.bytes, input), "a signer lies inside the file");
    (void)signerInfoMessageDigest(raw.bytes);
    auto signer = decodeSignerInfo(raw.bytes);
    if (!signer || !signer->SignedAttrs) continue;
    auto attributes = splitASN1Elements(signer->SignedAttrs->contents);
    if (!attributes) continue;
    for (const RawElement& attribute : *attributes) (void)decodeAttribute(attribute.bytes);
  }
  return 0;
}
