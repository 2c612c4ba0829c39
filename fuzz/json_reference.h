#pragma once

// The first JSON value of a text as an independent parser (nlohmann's SAX reader) sees it, to
// check the program's own pull reader against: both follow RFC 8259, so on the ground they share
// they must accept the same texts and give the same tokens.

#include <string_view>
#include <vector>

#include "core/json_pull_reader.h"

namespace dokel::fuzz {

struct ReferenceReading {
  // False where the two readers differ by design: invalid UTF-8 anywhere (the program's reader
  // replaces it), a byte-order mark, a lone surrogate escape (replaced by U+FFFD) or a number
  // too large for a double (the program keeps numbers as text).
  bool comparable = true;
  bool accepted = false;
  std::vector<JsonToken> tokens;  // numbers without their text
};

ReferenceReading referenceReading(std::string_view text);

}  // namespace dokel::fuzz
