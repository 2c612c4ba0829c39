#include "core/ber_to_der.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <vector>

#include "core/openssl_ptr.h"
#include "fixtures/test_pki.h"
#include "support/cms/cms_samples.h"

namespace dokel::cmsverify {
namespace {

std::string bytes(std::initializer_list<unsigned char> b) {
  return std::string(b.begin(), b.end());
}

// The DER length octets of len.
std::string derLength(std::size_t len) {
  if (len < 0x80) return std::string(1, static_cast<char>(len));
  std::string octets;
  for (std::size_t v = len; v != 0; v >>= 8) octets.insert(octets.begin(), static_cast<char>(v));
  return static_cast<char>(0x80 | octets.size()) + octets;
}

TEST(BerToDerTest, IndefiniteLengthsBecomeDefinite) {
  const std::string big(300, 'z');  // contents that need a long-form length
  struct Case {
    const char* name;
    std::string ber;
    std::string der;
  };
  const Case cases[] = {
      {"SEQUENCE(indef) { OCTET STRING, [0](indef) { INTEGER } }",
       bytes({0x30, 0x80, 0x04, 0x02, 'a', 'b', 0xA0, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00,
              0x00}),
       bytes({0x30, 0x09, 0x04, 0x02, 'a', 'b', 0xA0, 0x03, 0x02, 0x01, 0x01})},
      {"a definite element around an indefinite one is re-measured",
       bytes({0x30, 0x06, 0x30, 0x80, 0x05, 0x00, 0x00, 0x00}),
       bytes({0x30, 0x04, 0x30, 0x02, 0x05, 0x00})},
      {"unchanged siblings keep their long-form lengths",
       bytes({0x30, 0x80, 0x04, 0x81, 0x01, 'x', 0x31, 0x80, 0x00, 0x00, 0x00, 0x00}),
       bytes({0x30, 0x06, 0x04, 0x81, 0x01, 'x', 0x31, 0x00})},
      {"high tag numbers",
       bytes({0x3F, 0x81, 0x02, 0x80, 0x1F, 0x83, 0x01, 0x01, 0x07, 0x00, 0x00}),
       bytes({0x3F, 0x81, 0x02, 0x05, 0x1F, 0x83, 0x01, 0x01, 0x07})},
      {"contents that grow a long-form length",
       bytes({0x30, 0x80, 0x04, 0x82, 0x01, 0x2C}) + big + bytes({0x00, 0x00}),
       bytes({0x30, 0x82, 0x01, 0x30, 0x04, 0x82, 0x01, 0x2C}) + big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto der = berToDer(c.ber);
    ASSERT_TRUE(der) << der.error().text();
    EXPECT_EQ(*der, c.der);
    EXPECT_EQ(*berToDer(*der), *der);
  }
}

TEST(BerToDerTest, DerPassesUnchanged) {
  // Even a long-form length that DER would shorten is kept: nothing needed rewriting.
  const std::string der = bytes({0x30, 0x81, 0x03, 0x02, 0x01, 0x07});
  EXPECT_EQ(*berToDer(der), der);
}

TEST(BerToDerTest, TrailingBytesAreDroppedOnlyWhenAsked) {
  const std::string ber = bytes({0x30, 0x80, 0x05, 0x00, 0x00, 0x00, 0xFF});
  const std::string der = bytes({0x30, 0x02, 0x05, 0x00, 0xFF});
  EXPECT_FALSE(berToDer(ber));
  EXPECT_FALSE(berToDer(der));
  EXPECT_EQ(*berToDer(ber, TrailingBytes::dropped), bytes({0x30, 0x02, 0x05, 0x00}));
  EXPECT_EQ(*berToDer(der, TrailingBytes::dropped), bytes({0x30, 0x02, 0x05, 0x00}));
}

TEST(BerToDerTest, StreamedCmsFileKeepsItsStructure) {
  const testing::Chain chain = testing::makeChain();
  samples::OpenSslSigner signer;
  signer.issued = &chain.signer;
  const std::string ber = samples::opensslSigned("<belge/>", {signer}, {}, true);
  ASSERT_EQ(static_cast<unsigned char>(ber[1]), 0x80);
  auto der = berToDer(ber);
  ASSERT_TRUE(der) << der.error().text();
  EXPECT_EQ(*berToDer(*der), *der);  // nothing indefinite is left
  // OpenSSL reads the same structure from both: its own DER of each is the same.
  const auto reencoded = [](const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(bytes.size())));
    EXPECT_NE(cms, nullptr);
    EXPECT_EQ(p, reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size());
    unsigned char* out = nullptr;
    const int len = cms ? i2d_CMS_ContentInfo(cms.get(), &out) : 0;
    std::string text(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    return text;
  };
  EXPECT_EQ(reencoded(*der), reencoded(ber));
  EXPECT_LT(der->size(), ber.size());
}

TEST(BerToDerTest, DeepNestingOverMegabytes) {
  // 60 levels, alternately definite with a four-byte length and indefinite, each holding the
  // next level and a small INTEGER; the innermost holds 32 MiB of OCTET STRINGs. Rewriting each
  // level's contents anew would copy the megabytes once per level.
  constexpr int kDepth = 60;
  std::string payload;
  for (int i = 0; i < 32; ++i) {
    payload += bytes({0x04}) + derLength(1 << 20);
    payload += std::string(1 << 20, static_cast<char>('A' + i));
  }
  const std::string integer = bytes({0x02, 0x01, 0x07});
  // Sizes from the inside out, then the headers from the outside in.
  std::vector<std::size_t> inSize(kDepth + 1), outSize(kDepth + 1);
  inSize[kDepth] = outSize[kDepth] = payload.size();
  // The innermost level is indefinite, so every level around it is rewritten.
  const auto indefinite = [](int level) { return level % 2 == 1; };
  for (int level = kDepth - 1; level >= 0; --level) {
    const std::size_t inContents = inSize[level + 1] + integer.size();
    const std::size_t outContents = outSize[level + 1] + integer.size();
    inSize[level] = 1 + (indefinite(level) ? 1 + inContents + 2 : 5 + inContents);
    outSize[level] = 1 + derLength(outContents).size() + outContents;
  }
  std::string ber, der;
  ber.reserve(inSize[0]);
  der.reserve(outSize[0]);
  for (int level = 0; level < kDepth; ++level) {
    const std::size_t inContents = inSize[level + 1] + integer.size();
    if (indefinite(level)) {
      ber += bytes({0x30, 0x80});
    } else {
      ber += bytes({0xA1, 0x84});
      for (int shift = 24; shift >= 0; shift -= 8) ber += static_cast<char>(inContents >> shift);
    }
    der += static_cast<char>(indefinite(level) ? 0x30 : 0xA1);
    der += derLength(outSize[level + 1] + integer.size());
  }
  ber += payload;
  der += payload;
  for (int level = kDepth - 1; level >= 0; --level) {
    ber += integer;
    if (indefinite(level)) ber += bytes({0x00, 0x00});
    der += integer;
  }
  ASSERT_EQ(ber.size(), inSize[0]);
  ASSERT_EQ(der.size(), outSize[0]);

  auto converted = berToDer(ber);
  ASSERT_TRUE(converted) << converted.error().text();
  EXPECT_TRUE(*converted == der);  // not printed: megabytes
}

TEST(BerToDerTest, Errors) {
  const std::string cases[] = {
      "",
      bytes({0x30, 0x03, 0x02, 0x01}),                          // truncated
      bytes({0x30, 0x03, 0x02, 0x01, 0x01, 0x00}),              // trailing byte
      bytes({0x30, 0x80, 0x02, 0x01, 0x01}),                    // no end-of-contents
      bytes({0x04, 0x80, 0x00, 0x00}),                          // indefinite primitive
      bytes({0x30, 0x04, 0x02, 0x03, 0x01, 0x02}),              // child overruns its parent
      bytes({0x30, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9}),           // length of nine bytes
      bytes({0x30, 0x04, 0x30, 0x80, 0x00, 0x00, 0x00, 0x00}),  // end-of-contents past the parent
      bytes({0x1F, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00}),        // tag number of five digits
  };
  for (const auto& c : cases) EXPECT_FALSE(berToDer(c)) << c.size();
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += bytes({0x30, 0x80});
  for (int i = 0; i < 100; ++i) deep += bytes({0x00, 0x00});
  EXPECT_FALSE(berToDer(deep));
}

}  // namespace
}  // namespace dokel::cmsverify
