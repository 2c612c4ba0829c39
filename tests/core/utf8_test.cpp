#include "core/utf8.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace dokel
