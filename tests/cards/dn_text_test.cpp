#include "cards/dn_text.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <memory>
#include <string>
#include <vector>

namespace dokel::cards {
namespace {

struct NamePtr {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};

// One attribute as it is added to the name: a new RDN, or joined to the previous one.
struct Attr {
  std::string type;  // short name or dotted OID
  std::string value;
  int asn1Type = MBSTRING_UTF8;
  bool joinPrevious = false;
};

std::unique_ptr<X509_NAME, NamePtr> makeName(const std::vector<Attr>& attrs) {
  std::unique_ptr<X509_NAME, NamePtr> name(X509_NAME_new());
  for (const auto& a : attrs) {
    ASN1_OBJECT* obj = OBJ_txt2obj(a.type.c_str(), 0);
    EXPECT_NE(obj, nullptr) << a.type;
    int ok = X509_NAME_add_entry_by_OBJ(
        name.get(), obj, a.asn1Type, reinterpret_cast<const unsigned char*>(a.value.data()),
        static_cast<int>(a.value.size()), -1, a.joinPrevious ? -1 : 0);
    EXPECT_EQ(ok, 1) << a.type << "=" << a.value;
    ASN1_OBJECT_free(obj);
  }
  return name;
}

struct Case {
  const char* what;
  std::vector<Attr> attrs;
  std::string expected;
};

TEST(DistinguishedNameText, FollowsTheWritingRules) {
  const std::vector<Case> cases = {
      {"empty name", {}, ""},
      {"C, SERIALNUMBER, CN give SERIALNUMBER, CN, C",
       {{"C", "TR"}, {"serialNumber", "12345678901"}, {"CN", "Ali Veli"}},
       "SERIALNUMBER=12345678901,CN=Ali Veli,C=TR"},
      {"grouped types in fixed order, all values kept in encoding order",
       {{"OU", "Birim"}, {"O", "Kurum A"}, {"L", "Ankara"}, {"O", "Kurum B"}, {"ST", "TR06"}},
       "OU=Birim,O=Kurum A+O=Kurum B,L=Ankara,ST=TR06"},
      {"street and postal code",
       {{"postalCode", "06100"}, {"street", "Atatürk Blv. 1"}},
       "POSTALCODE=06100,STREET=Atatürk Blv. 1"},
      {"multi-valued RDN is flattened",
       {{"O", "A"}, {"OU", "B", MBSTRING_UTF8, true}, {"CN", "X"}, {"O", "C"}},
       "CN=X,OU=B,O=A+O=C"},
      {"only the last CN and SERIALNUMBER count",
       {{"CN", "first"}, {"serialNumber", "1"}, {"CN", "second"}, {"serialNumber", "2"}},
       "SERIALNUMBER=2,CN=second"},
      {"an empty last CN is left out",
       {{"CN", "first"}, {"CN", "", V_ASN1_UTF8STRING}, {"C", "TR"}},
       "C=TR"},
      {"an empty grouped value is kept", {{"O", "", V_ASN1_UTF8STRING}}, "O="},
      {"comma and plus escaped", {{"CN", "Yılmaz, Ali+Veli"}}, "CN=Yılmaz\\, Ali\\+Veli"},
      {"quote, backslash, angle brackets, semicolon escaped",
       {{"O", "a\"b\\c<d>e;f"}},
       "O=a\\\"b\\\\c\\<d\\>e\\;f"},
      {"leading and trailing blank escaped, inner blank not",
       {{"CN", " iki kelime "}},
       "CN=\\ iki kelime\\ "},
      {"leading # escaped, inner # not", {{"CN", "#1 ve #2"}}, "CN=\\#1 ve #2"},
      {"BMPString decoded to text",
       {{"CN", std::string("\0A\0l\0i", 6), V_ASN1_BMPSTRING}},
       "CN=Ali"},
      {"unknown type as PrintableString when every character allows it",
       {{"givenName", "Ali"}},
       "2.5.4.42=#1303416c69"},
      {"unknown type as UTF8String with a Turkish letter",
       {{"givenName", "Ayşe"}},
       "2.5.4.42=#0c054179c59f65"},
      {"unknown type as UTF8String with a character outside the printable set",
       {{"1.2.840.113549.1.9.1", "a@b", V_ASN1_IA5STRING}},
       "1.2.840.113549.1.9.1=#0c03614062"},
      {"unknown value is not escaped", {{"surname", "a,b"}}, "2.5.4.4=#1303612c62"},
      {"unknown types come first and so are written last, each its own RDN",
       {{"C", "TR"},
        {"1.3.6.1.4.1.99999.1", "x", V_ASN1_UTF8STRING},
        {"CN", "Y"},
        {"surname", "Z", MBSTRING_UTF8, true}},
       "CN=Y,C=TR,2.5.4.4=#13015a,1.3.6.1.4.1.99999.1=#130178"},
  };
  for (const auto& c : cases) {
    auto name = makeName(c.attrs);
    EXPECT_EQ(distinguishedNameText(name.get()), c.expected) << c.what;
  }
}

TEST(DistinguishedNameText, LongUnknownValueUsesLongDerLength) {
  const std::string value(200, 'a');
  auto name = makeName({{"givenName", value}});
  std::string hexValue;
  for (std::size_t i = 0; i < value.size(); ++i) hexValue += "61";
  EXPECT_EQ(distinguishedNameText(name.get()), "2.5.4.42=#1381c8" + hexValue);
}

}  // namespace
}  // namespace dokel::cards
