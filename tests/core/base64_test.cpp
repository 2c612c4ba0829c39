/*
 * Checks the Base64 encoder and its decoders against fixed pairs, round trips, malformed texts and
 * cut-up input. The strict decoder refuses line breaks, while the newline variant drops CR and LF.
 * The stream decoder is fed pieces, hands decoded bytes to an Output, and needs finish before its
 * fault is read. base64DecodeOrFault on the whole text is the reference for it, so the two ways
 * must agree on bytes and on fault offsets.
 */
#include "core/base64.h"

#include <string>
#include <string_view>
#include <vector>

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
    // Stops the test before the dereference below, which needs a value.
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Dropping n leading bytes leaves 256, 255, 254 and 253, which are 1, 0, 2 and 1 modulo 3, so a
  // last group of every size is tried.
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
  // Breaks may fall inside a group of four and before the padding: what is left here is "Zm8=".
  EXPECT_EQ(base64DecodeIgnoringNewlines("Z\nm\r8\n=").value(), "fo");
  EXPECT_FALSE(base64DecodeIgnoringNewlines("Zm9v YmFy").has_value());
  // Without the break this is "Zm9vY", whose fifth character starts a group that never fills.
  EXPECT_FALSE(base64DecodeIgnoringNewlines("Zm9\nvY").has_value());
  // The reported offset is in the caller's text.
  EXPECT_EQ(base64DecodeIgnoringNewlines("Zm9v\r\n!mFy").error().text(),
            "base64: invalid data at input byte 6");
}

// The decoder over pieces: every way of cutting a text in two, and byte by byte, gives the bytes
// and the fault of the whole text.
TEST(Base64Test, StreamDecoderAgreesWithTheWholeTextWhereverItIsCut) {
  struct CollectedOutput final : Base64StreamDecoder::Output {
    std::string out;
    void bytes(std::string_view decoded) override { out.append(decoded); }
  };
  const std::string long64 = base64Encode(std::string(20000, '\x5a') + "tail");
  for (const std::string& text :
       {std::string("Zm9vYmFy"), std::string("Zm9v\r\nYmE="), std::string("Zg==\r\n"),
        std::string("Zg==Zg=="), std::string("Zm9\nvY"), std::string("Zm9v!mFy"),
        std::string("Z\nm\r8\n="), std::string("Zg=a"), long64, long64 + "\n!"}) {
    for (const auto lineBreaks : {Base64LineBreaks::Refuse, Base64LineBreaks::Skip}) {
      const auto whole = base64DecodeOrFault(text, lineBreaks);
      auto check = [&](const std::vector<std::string_view>& pieces) {
        Base64StreamDecoder decoder(lineBreaks);
        CollectedOutput c;
        for (auto piece : pieces) decoder.feed(piece, c);
        decoder.finish();
        // The length counts the line breaks, and the text fed after a fault, as well as the
        // decoded characters.
        EXPECT_EQ(decoder.textLength(), text.size());
        ASSERT_EQ(decoder.fault().has_value(), !whole.has_value()) << text.substr(0, 40);
        if (whole) {
          EXPECT_EQ(c.out, *whole) << text.substr(0, 40);
        } else {
          EXPECT_EQ(decoder.fault()->Offset, whole.error().Offset) << text.substr(0, 40);
        }
      };
      const std::string_view all(text);
      // The long texts have over 26,000 characters, so they are cut at 27 places, 997 apart; short
      // ones are cut everywhere, both ends included, which makes one piece empty.
      const std::size_t step = text.size() > 100 ? 997 : 1;
      for (std::size_t cut = 0; cut <= text.size(); cut += step) {
        check({all.substr(0, cut), all.substr(cut)});
      }
      if (text.size() < 100) {
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < text.size(); ++i) bytes.push_back(all.substr(i, 1));
        check(bytes);
      }
    }
  }
  // reset starts a new text: nothing of the earlier one, its fault included, remains.
  Base64StreamDecoder decoder(Base64LineBreaks::Skip);
  CollectedOutput c;
  decoder.feed("Zm!", c);
  decoder.reset();
  decoder.feed("YmFy", c);
  decoder.finish();
  EXPECT_FALSE(decoder.fault());
  EXPECT_EQ(decoder.textLength(), 4u);
  // The sink is not cleared by reset, so this also shows that the broken "Zm!" delivered no bytes.
  EXPECT_EQ(c.out, "bar");
}

}  // namespace
}  // namespace dokel
