/*
 * Checks hex encoding and strict decoding.
 */
#include "core/hex.h"

#include <gtest/gtest.h>

namespace dokel {
namespace {

TEST(HexTest, EncodesLowerCaseAndDecodesEitherCase) {
  // The explicit length is needed: the first byte is NUL, at which a plain C string would end,
  // leaving nothing to encode.
  const std::string bytes("\x00\x01\x7f\x80\xab\xff", 6);
  EXPECT_EQ(hexEncode(bytes), "00017f80abff");
  EXPECT_EQ(hexDecode("00017F80abFF").value(), bytes);
  EXPECT_EQ(hexDecode("").value(), "");
}

TEST(HexTest, RejectsOddLengthAndNonDigits) {
  EXPECT_FALSE(hexDecode("abc").has_value());
  EXPECT_FALSE(hexDecode("0g").has_value());
  EXPECT_FALSE(hexDecode(" 0").has_value());
}

}  // namespace
}  // namespace dokel
