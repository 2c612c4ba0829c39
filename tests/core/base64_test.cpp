#include "core/base64.h"

#include <gtest/gtest.h>

namespace dokel {
namespace {

TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(plain), encoded);
    auto decoded = base64Decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t n = 0; n <= 3; ++n) {
    std::string bytes = all.substr(n);
    EXPECT_EQ(base64Decode(base64Encode(bytes)).value(), bytes);
  }
}

TEST(Base64Test, StrictDecodeRejectsMalformedInput) {
  for (const char* bad : {"Zg", "Zg=", "Zg==Zg==", "Z===", "=Zm9", "Zm9v!", "Zm 9v", "Zm9v\n",
                          "Zm9-", "Zm8=Zm8=", "Zg=a"}) {
    auto r = base64Decode(bad);
    EXPECT_FALSE(r.has_value()) << bad;
    if (!r) {
      EXPECT_NE(r.error().text().find("base64"), std::string::npos);
    }
  }
}

TEST(Base64Test, NewlineVariantSkipsCrAndLfOnly) {
  EXPECT_EQ(base64DecodeIgnoringNewlines("Zm9v\r\nYmFy\n").value(), "foobar");
  EXPECT_EQ(base64DecodeIgnoringNewlines("Z\nm\r8\n=").value(), "fo");
  EXPECT_FALSE(base64DecodeIgnoringNewlines("Zm9v YmFy").has_value());
  EXPECT_FALSE(base64DecodeIgnoringNewlines("Zm9\nvY").has_value());
  // The reported offset is in the caller's text.
  EXPECT_EQ(base64DecodeIgnoringNewlines("Zm9v\r\n!mFy").error().text(),
            "base64: invalid data at input byte 6");
}

}  // namespace
}  // namespace dokel
