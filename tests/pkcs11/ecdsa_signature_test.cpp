// The card's raw ECDSA value turned into the DER ECDSA-Sig-Value.

#include "pkcs11/ecdsa_signature.h"

#include <gtest/gtest.h>

#include <string>

namespace dokel::pkcs11 {
namespace {

using namespace std::string_literals;

// INTEGERs are minimal two's complement: leading zero bytes go, a set high bit gets a zero byte.
TEST(EcdsaDerFromRaw, IntegersAreMinimalAndPositive) {
  struct Case {
    const char* name;
    std::string raw;
    std::size_t orderBytes;
    std::string der;
  };
  const std::string zeros31(31, '\0');
  const std::string ff32(32, '\xff');
  const Case cases[] = {
      {"r small, s with the high bit", zeros31 + "\x01"s + "\x80"s + zeros31, 32,
       "\x30\x26\x02\x01\x01\x02\x21\x00\x80"s + zeros31},
      {"both full width with the high bit", ff32 + ff32, 32,
       "\x30\x46\x02\x21\x00"s + ff32 + "\x02\x21\x00"s + ff32},
      {"P-384 halves", std::string(47, '\0') + "\x7f"s + std::string(47, '\0') + "\x02"s, 48,
       "\x30\x06\x02\x01\x7f\x02\x01\x02"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto der = ecdsaDerFromRaw(c.raw, c.orderBytes);
    ASSERT_TRUE(der.has_value()) << der.error().text();
    EXPECT_EQ(*der, c.der);
  }
}

TEST(EcdsaDerFromRaw, WrongSizesAndZeroHalvesAreRefused) {
  const std::string half(32, '\x11');
  for (const std::string& raw : {""s, half, half + half + "\x11"s, half + half.substr(1),
                                 std::string(32, '\0') + half, half + std::string(32, '\0')}) {
    SCOPED_TRACE(raw.size());
    EXPECT_FALSE(ecdsaDerFromRaw(raw, 32).has_value());
  }
  EXPECT_FALSE(ecdsaDerFromRaw("", 0).has_value());
}

}  // namespace
}  // namespace dokel::pkcs11
