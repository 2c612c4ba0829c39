#include <gtest/gtest.h>

#include <string>

#include "core/utf8.h"

namespace dokel {
namespace {

TEST(ValidUtf8Test, ReplacesEachMaximalIllFormedPart) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string in, out;
  } cases[] = {
      {"Örnek.dokel", "Örnek.dokel"},
      {"\xD6rnek.dokel", r + "rnek.dokel"},              // Latin-5 "Ö"
      {"a\xE2\x82", "a" + r},                            // cut at the end: one replacement
      {"\xE2\x82z", r + "z"},                            // cut in the middle
      {"\xC0\xAF", r + r},                               // overlong
      {"\xED\xA0\x80", r + r + r},                       // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},               // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},          // four bytes, valid
      {"\x80\xBF", r + r},                               // stray continuation bytes
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is valid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace dokel
