#include "cades/der.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include "cades/oids.h"

namespace dokel::cades {
namespace {

using namespace std::literals;

TEST(Der, WrapWritesMinimalLengths) {
  struct Case {
    size_t size;
    std::string header;
  };
  for (const Case& c : {Case{0, "\x04\x00"s}, Case{127, "\x04\x7f"s}, Case{128, "\x04\x81\x80"s},
                        Case{255, "\x04\x81\xff"s}, Case{256, "\x04\x82\x01\x00"s},
                        Case{65536, "\x04\x83\x01\x00\x00"s}}) {
    SCOPED_TRACE(c.size);
    std::string contents(c.size, 'x');
    std::string wrapped = wrapASN1(0x04, contents);
    EXPECT_EQ(wrapped.substr(0, c.header.size()), c.header);
    EXPECT_EQ(wrapped.size(), c.header.size() + c.size);

    // What the writer makes, the reader takes back whole.
    const std::string input = wrapped + "tail";
    DerReader reader(input);
    auto element = reader.next();
    ASSERT_TRUE(element) << element.error().text();
    EXPECT_EQ(element->contents, contents);
    EXPECT_EQ(element->bytes, wrapped);
    EXPECT_EQ(reader.rest(), "tail");
  }
}

TEST(Der, ReaderRejectsWhatIsNotDer) {
  struct Case {
    const char* name;
    std::string input;
    bool anyDefinite;  // what a certificate reading accepts
  };
  for (const Case& c : {
           Case{"indefinite length", "\x30\x80\x02\x01\x01\x00\x00"s, false},
           Case{"long form for a short length", "\x04\x81\x05hello"s, true},
           Case{"leading zero length byte", "\x04\x82\x00\x80"s + std::string(128, 'x'), true},
           Case{"five length bytes, leading zeros", "\x04\x85\x00\x00\x00\x00\x02hi"s, true},
           Case{"truncated contents", "\x04\x05hel"s, false},
           Case{"truncated length", "\x04\x82\x01"s, false},
           Case{"missing length", "\x04"s, false},
           Case{"length beyond 32 bits", "\x04\x85\x01\x00\x00\x00\x00"s, false},
           Case{"length beyond 64 bits", "\x04\x89\x01\x00\x00\x00\x00\x00\x00\x00\x00"s, false},
           Case{"non-minimal high tag", "\x1f\x80\x01\x00"s, false},
       }) {
    SCOPED_TRACE(c.name);
    DerReader reader(c.input);
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(splitASN1Elements(c.input));

    DerReader lenient(c.input, LengthRule::AnyDefinite);
    auto element = lenient.next();
    EXPECT_EQ(element.has_value(), c.anyDefinite);
    if (element) {
      EXPECT_EQ(element->bytes, c.input);
      EXPECT_EQ(element->contents, c.input.substr(c.input.size() - element->contents.size()));
    }
  }
}

TEST(Der, SplitReturnsEachCompleteElement) {
  auto empty = splitASN1Elements("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const std::string input = "\x02\x01\x05\x30\x03\x02\x01\x07\x9f\x21\x00"s;
  auto elements = splitASN1Elements(input);
  ASSERT_TRUE(elements) << elements.error().text();
  ASSERT_EQ(elements->size(), 3u);
  EXPECT_EQ((*elements)[0].bytes, "\x02\x01\x05"s);
  EXPECT_EQ((*elements)[1].contents, "\x02\x01\x07"s);
  EXPECT_EQ((*elements)[2].tag, 0x9f);  // high tag number form
  EXPECT_EQ((*elements)[2].bytes, "\x9f\x21\x00"s);
}

TEST(Der, ExpectedTagIsEnforced) {
  const std::string input = "\x31\x00"s;
  DerReader reader(input);
  auto element = reader.next(tag::kSequence);
  ASSERT_FALSE(element);
  EXPECT_EQ(element.error().text(), "asn1: tag 31, want 30");
}

// OpenSSL's own encoder is the reference for the identifiers.
TEST(Der, ObjectIdentifiersMatchOpenssl) {
  struct Case {
    const std::string* ours;
    const char* dotted;
  };
  for (const Case& c :
       {Case{&oid::kData, "1.2.840.113549.1.7.1"}, Case{&oid::kSignedData, "1.2.840.113549.1.7.2"},
        Case{&oid::kSha256, "2.16.840.1.101.3.4.2.1"},
        Case{&oid::kSha256WithRsa, "1.2.840.113549.1.1.11"},
        Case{&oid::kEcdsaWithSha256, "1.2.840.10045.4.3.2"}, Case{&oid::kEd25519, "1.3.101.112"},
        Case{&oid::kContentType, "1.2.840.113549.1.9.3"},
        Case{&oid::kMessageDigest, "1.2.840.113549.1.9.4"},
        Case{&oid::kSigningTime, "1.2.840.113549.1.9.5"},
        Case{&oid::kSigningCertificateV2, "1.2.840.113549.1.9.16.2.47"}}) {
    SCOPED_TRACE(c.dotted);
    ASN1_OBJECT* obj = OBJ_txt2obj(c.dotted, 1);
    ASSERT_NE(obj, nullptr);
    unsigned char* der = nullptr;
    int len = i2d_ASN1_OBJECT(obj, &der);
    ASSERT_GT(len, 0);
    EXPECT_EQ(*c.ours, std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len)));
    OPENSSL_free(der);
    ASN1_OBJECT_free(obj);
  }
}

TEST(Der, IntegersAreMinimalAndComparedByValue) {
  EXPECT_EQ(encodeInteger(0), "\x02\x01\x00"s);
  EXPECT_EQ(encodeInteger(1), "\x02\x01\x01"s);
  EXPECT_EQ(encodeInteger(128), "\x02\x02\x00\x80"s);
  EXPECT_EQ(encodeInteger(-1), "\x02\x01\xff"s);
  EXPECT_EQ(encodeIntegerFromBytes("\x00\x00\x7f"s), "\x02\x01\x7f"s);
  EXPECT_EQ(encodeIntegerFromBytes("\x00\x80"s), "\x02\x02\x00\x80"s);

  EXPECT_TRUE(integersEqual("\x00\x01\x02"s, "\x01\x02"s));
  EXPECT_TRUE(integersEqual("\xff\x80"s, "\x80"s));
  EXPECT_FALSE(integersEqual("\x00\x80"s, "\x80"s));  // 128 and -128

  auto v = decodeSmallInteger("\x03"s);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 3);
  EXPECT_FALSE(decodeSmallInteger(""s));
  EXPECT_FALSE(decodeSmallInteger(std::string(9, '\x01')));
}

TEST(Der, TimeIsUtcTimeFrom1950To2049AndGeneralizedOtherwise) {
  using namespace std::chrono;
  struct Case {
    sys_seconds time;
    std::string encoding;
  };
  for (const Case& c : {
           Case{sys_days{1950y / 1 / 1},
                "\x17\x0d"
                "500101000000Z"s},
           Case{sys_days{2049y / 12 / 31} + 23h + 59min + 59s,
                "\x17\x0d"
                "491231235959Z"s},
           Case{sys_days{2025y / 3 / 5} + 14h + 7min + 9s,
                "\x17\x0d"
                "250305140709Z"s},
           Case{sys_days{2050y / 1 / 1},
                "\x18\x0f"
                "20500101000000Z"s},
           Case{sys_days{1949y / 12 / 31} + 23h + 59min + 59s,
                "\x18\x0f"
                "19491231235959Z"s},
       }) {
    auto encoded = encodeTime(c.time);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, c.encoding);
  }
  EXPECT_FALSE(encodeTime(sys_days{10000y / 1 / 1}));
}

}  // namespace
}  // namespace dokel::cades
