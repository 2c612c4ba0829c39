#include "trustroots/deposit.h"

#include <gtest/gtest.h>

#include "trustroots/cert_parse.h"

namespace dokel::trustroots {
namespace {

std::vector<std::string> values(const std::vector<DepoCertEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.Value);
  return out;
}

TEST(DepositTest, DecodesTheDepositShape) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> roots;
    std::vector<std::string> intermediates;
  };
  const Case cases[] = {
      {"root name is not checked, other elements skipped",
       "<?xml version='1.0'?><x><Versiyon>1</Versiyon><koksertifikalar><koksertifika>"
       "<mSiraNo>1</mSiraNo><mValue>QQ==</mValue></koksertifika></koksertifikalar>"
       "<sertifikalar><sertifika><mValue>Qg==</mValue></sertifika></sertifikalar></x>",
       {"QQ=="},
       {"Qg=="}},
      {"names are matched exactly; nested look-alikes are skipped",
       "<depo><KokSertifikalar><koksertifika><mValue>QQ==</mValue></koksertifika>"
       "</KokSertifikalar><other><koksertifikalar><koksertifika><mValue>Qg==</mValue>"
       "</koksertifika></koksertifikalar></other><koksertifikalar><koksertifika>"
       "<mvalue>x</mvalue><mValue>Qw==</mValue></koksertifika></koksertifikalar></depo>",
       {"Qw=="},
       {}},
      {"sections add up, self-closing and comments, entities, CDATA, attributes",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --><depo a=\"1\">"
       "<koksertifikalar/><koksertifikalar><!-- x --><koksertifika id='2'>"
       "<mValue>QU&#13;&#10;J&#x44;<![CDATA[R]]>&amp;</mValue></koksertifika>"
       "<koksertifika/></koksertifikalar></depo><?pi done?>\n",
       {"QU\r\nJDR&", ""},
       {}},
      {"child elements of mValue are skipped",
       "<depo><koksertifikalar><koksertifika><mValue>QQ<b>zz</b>==</mValue></koksertifika>"
       "</koksertifikalar></depo>",
       {"QQ=="},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto depo = decodeDepo(c.xml);
    ASSERT_TRUE(depo) << depo.error().text();
    EXPECT_EQ(values(depo->KokSertifika), c.roots);
    EXPECT_EQ(values(depo->Sertifika), c.intermediates);
  }
}

TEST(DepositTest, RefusesMalformedXml) {
  const char* cases[] = {
      "",
      "just text",
      "<depo><koksertifikalar></depo>",
      "<depo></depo><depo></depo>",
      "<depo></depo>trailing",
      "<!DOCTYPE depo [<!ENTITY e \"QQ==\">]><depo>&e;</depo>",
      "<depo>&unknown;</depo>",
      "<depo>&#0;</depo>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-9\"?><depo/>",
      "<depo a=1></depo>",
      "<depo a=\"1\"b=\"2\"></depo>",
      "<depo>\xFF</depo>",
      "<depo><!-- a -- b --></depo>",
      "<depo><![CDATA[x</depo>",
      "<depo>a]]>b</depo>",
      "<depo><?xml version=\"1.0\"?></depo>",
      ("<depo><koksertifikalar><koksertifika><mValue>QQ==</mValue><mValue>Qg==</mValue>"
       "</koksertifika></koksertifikalar></depo>"),
  };
  for (const char* xml : cases) {
    SCOPED_TRACE(xml);
    EXPECT_FALSE(decodeDepo(xml));
  }
}

TEST(DepositTest, Base64OfTheDeposit) {
  EXPECT_EQ(*decodeDepoBase64("QUJD\r\nREVG\nRw=="), "ABCDEFG");
  EXPECT_EQ(*decodeDepoBase64(""), "");
  EXPECT_EQ(*decodeDepoBase64("QUI=\r\n"), "AB");
  const char* bad[] = {"QUJ", "QUJD RA==", "QUJD\tRA==", "QQ=A", "Q===", "QQ==QQ==", "QU-D"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto r = decodeDepoBase64(text);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("illegal base64 data at input byte "));
  }
}

TEST(DepositTest, ParseDepoCertsStopsAtTheFirstBadEntry) {
  auto certs = parseDepoCerts({{"QQ=="}});
  ASSERT_FALSE(certs);
  EXPECT_TRUE(certs.error().text().starts_with("cert 0: parse: ")) << certs.error().text();
  EXPECT_TRUE(parseDepoCerts({})->empty());
}

}  // namespace
}  // namespace dokel::trustroots
