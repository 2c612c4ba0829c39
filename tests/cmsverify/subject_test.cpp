#include "cmsverify/subject.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "core/openssl_ptr.h"

namespace dokel::cmsverify {
namespace {

using X509NamePtr = std::unique_ptr<X509_NAME, OpenSslDeleter<X509_NAME_free>>;

// A name from (type, UTF-8 value) pairs, in the order given.
X509NamePtr nameOf(std::initializer_list<std::pair<const char*, const char*>> entries) {
  X509NamePtr name(X509_NAME_new());
  for (const auto& [type, value] : entries) {
    X509_NAME_add_entry_by_txt(name.get(), type, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
  }
  return name;
}

TEST(SubjectTest, ExtractCommonNameReadsTheAttribute) {
  const struct {
    X509NamePtr name;
    const char* want;
  } cases[] = {
      {nameOf({{"C", "TR"}, {"CN", "Ali Veli"}, {"serialNumber", "12345678901"}}), "Ali Veli"},
      {nameOf({{"C", "TR"}, {"CN", "  Ayşe Yılmaz  "}}), "Ayşe Yılmaz"},
      // Characters the printed form escapes come back as they are.
      {nameOf({{"CN", "Ayşe Yılmaz, Test"}}), "Ayşe Yılmaz, Test"},
      {nameOf({{"CN", R"(Doe "J" +1;<x>\y)"}}), R"(Doe "J" +1;<x>\y)"},
      // The last attribute, which RFC 2253 text shows first.
      {nameOf({{"CN", "first"}, {"CN", "second"}}), "second"},
      {nameOf({{"CN", "   "}, {"O", "X"}}), ""},
      // Without a CN the whole name text stands, even when a value looks like one.
      {nameOf({{"C", "TR"}, {"O", "Org, CN=Sahte"}}), "WHOLE"},
      {nameOf({}), "WHOLE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractCommonName(c.name.get(), "WHOLE"), c.want) << rfc2253Text(c.name.get());
  }
  EXPECT_EQ(extractCommonName(nullptr, "WHOLE"), "WHOLE");
}

TEST(SubjectTest, MaskedIdentityNoCountsCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"1234", ""}, {"12345", "12*45"}, {"12345678901", "12*******01"},
      {"ğüşiö", "ğü*iö"}, {"ğabc", ""},  // four characters in five bytes stay hidden
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(maskedIdentityNo(value), want) << value;
}

X509Ptr certWithKeyUsage(const char* usage) {
  X509Ptr cert(X509_new());
  if (usage != nullptr) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, usage);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  return cert;
}

TEST(SubjectTest, KeyUsageNames) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(keyUsageNames(certWithKeyUsage("nonRepudiation").get()), Names{"İnkar edememezlik"});
  EXPECT_EQ(keyUsageNames(certWithKeyUsage("dataEncipherment,keyAgreement,digitalSignature,"
                                           "keyEncipherment,nonRepudiation")
                              .get()),
            (Names{"Elektronik imza", "İnkar edememezlik", "Anahtar şifreleme", "Veri şifreleme"}));
  EXPECT_TRUE(keyUsageNames(certWithKeyUsage("keyCertSign,cRLSign").get()).empty());
  EXPECT_TRUE(keyUsageNames(certWithKeyUsage(nullptr).get()).empty());
}

TEST(SubjectTest, SerialsAndCertificateLookup) {
  auto integer = [](long v) {
    return std::unique_ptr<ASN1_INTEGER, OpenSslDeleter<ASN1_INTEGER_free>>([v] {
      ASN1_INTEGER* i = ASN1_INTEGER_new();
      ASN1_INTEGER_set(i, v);
      return i;
    }());
  };
  EXPECT_EQ(serialDecimal(integer(1234567).get()), "1234567");
  EXPECT_EQ(serialDecimal(integer(-5).get()), "-5");
  EXPECT_EQ(serialDecimal(nullptr), "");

  X509Ptr a(X509_new()), b(X509_new());
  ASN1_INTEGER_set(X509_get_serialNumber(a.get()), 1);
  ASN1_INTEGER_set(X509_get_serialNumber(b.get()), 2);
  const std::vector<X509*> certs{a.get(), b.get()};
  EXPECT_EQ(findCertBySerial(certs, integer(2).get()), b.get());
  EXPECT_EQ(findCertBySerial(certs, integer(3).get()), a.get());  // the first as fallback
  EXPECT_EQ(findCertBySerial({}, integer(1).get()), nullptr);
}

}  // namespace
}  // namespace dokel::cmsverify
