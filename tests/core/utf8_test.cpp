#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace dokel {
namespace {

TEST(DecodeUtf8Test, AcceptsWellFormedSequencesOnly) {
  const struct {
    const char* name;
    std::string_view bytes;
    char32_t codePoint;  // 0 with length 0: refused
    std::size_t length;
  } cases[] = {
      {"ascii", "a", U'a', 1},
      {"two bytes", "\xc4\xb1x", U'ı', 2},
      {"three bytes", "\xe2\x82\xac", U'€', 3},
      {"four bytes", "\xf0\x9f\x98\x80", 0x1F600, 4},
      {"largest", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"empty", "", 0, 0},
      {"continuation first", "\x80", 0, 0},
      {"overlong two", "\xc0\xaf", 0, 0},
      {"overlong three", "\xe0\x80\xaf", 0, 0},
      {"overlong four", "\xf0\x80\x80\xaf", 0, 0},
      {"surrogate", "\xed\xa0\x80", 0, 0},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 0, 0},
      {"lead F5", "\xf5\x80\x80\x80", 0, 0},
      {"cut short", "\xe2\x82", 0, 0},
      {"bad continuation", "\xe2\x28\xa1", 0, 0},
  };
  for (const auto& c : cases) {
    const auto decoded = decodeUtf8(c.bytes);
    if (c.length == 0) {
      EXPECT_FALSE(decoded) << c.name;
      continue;
    }
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->codePoint, c.codePoint) << c.name;
    EXPECT_EQ(decoded->length, c.length) << c.name;
  }
}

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
