#include "cmsverify/ber_to_der.h"

#include <gtest/gtest.h>

namespace dokel::cmsverify {
namespace {

std::string bytes(std::initializer_list<unsigned char> b) {
  return std::string(b.begin(), b.end());
}

TEST(BerToDerTest, IndefiniteLengthsBecomeDefinite) {
  // SEQUENCE(indef) { OCTET STRING "ab", [0](indef) { INTEGER 1 } }
  const std::string ber = bytes(
      {0x30, 0x80, 0x04, 0x02, 'a', 'b', 0xA0, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(*berToDer(ber),
            bytes({0x30, 0x09, 0x04, 0x02, 'a', 'b', 0xA0, 0x03, 0x02, 0x01, 0x01}));
  // A definite element around an indefinite one is re-measured.
  const std::string nested = bytes({0x30, 0x06, 0x30, 0x80, 0x05, 0x00, 0x00, 0x00});
  EXPECT_EQ(*berToDer(nested), bytes({0x30, 0x04, 0x30, 0x02, 0x05, 0x00}));
}

TEST(BerToDerTest, DerPassesUnchanged) {
  // Even a long-form length that DER would shorten is kept: nothing needed rewriting.
  const std::string der = bytes({0x30, 0x81, 0x03, 0x02, 0x01, 0x07});
  EXPECT_EQ(*berToDer(der), der);
}

TEST(BerToDerTest, Errors) {
  const std::string cases[] = {
      "",
      bytes({0x30, 0x03, 0x02, 0x01}),                 // truncated
      bytes({0x30, 0x03, 0x02, 0x01, 0x01, 0x00}),     // trailing byte
      bytes({0x30, 0x80, 0x02, 0x01, 0x01}),           // no end-of-contents
      bytes({0x04, 0x80, 0x00, 0x00}),                 // indefinite primitive
      bytes({0x30, 0x04, 0x02, 0x03, 0x01, 0x02}),     // child overruns its parent
      bytes({0x30, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}),  // length of nine bytes
  };
  for (const auto& c : cases) EXPECT_FALSE(berToDer(c)) << c.size();
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += bytes({0x30, 0x80});
  for (int i = 0; i < 100; ++i) deep += bytes({0x00, 0x00});
  EXPECT_FALSE(berToDer(deep));
}

}  // namespace
}  // namespace dokel::cmsverify
