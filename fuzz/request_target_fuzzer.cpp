// The request target of every request (path and query, percent-encoded), the local import's
// query values and the UTF-8 repair that file names from outside go through.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/percent_decode.h"
#include "core/utf8.h"
#include "http/request_target.h"
#include "invariant.h"
#include "localimport/query_value.h"

using namespace dokel;
using dokel::fuzz::check;

namespace {

std::string percentEncodeAll(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto target = http::parseRequestTarget(input)) {
    check(!target->path.empty() && target->path.front() == '/', "a path starts with a slash");
    check(target->rawQuery.size() < input.size() || input.empty(), "the query is part of it");
  }

  for (const PlusSign plus : {PlusSign::Literal, PlusSign::Space}) {
    const auto decoded = percentDecode(input, plus);
    check(!decoded || decoded->size() <= input.size(), "decoding never lengthens");
    const auto roundTrip = percentDecode(percentEncodeAll(input), plus);
    check(roundTrip && *roundTrip == input, "every escaped byte comes back");
  }
  check(localimport::firstQueryValue("a=1&k=" + percentEncodeAll(input), "k") == input,
        "a query value comes back whole");

  const std::string repaired = validUtf8(input);
  std::string_view rest = repaired;
  while (!rest.empty()) {
    const auto ch = decodeUtf8(rest);
    check(ch.has_value(), "the repaired text is well-formed throughout");
    rest.remove_prefix(ch->length);
  }
  check(validUtf8(repaired) == repaired, "repairing twice changes nothing");
  bool wellFormed = true;
  for (std::string_view walk = input; !walk.empty();) {
    const auto ch = decodeUtf8(walk);
    if (!ch) {
      wellFormed = false;
      break;
    }
    walk.remove_prefix(ch->length);
  }
  check(!wellFormed || repaired == input, "well-formed text is left as it is");
  return 0;
}
