// Reading the card's certificate, against the fake module.

#include <gtest/gtest.h>

#include "fake_card_test.h"
#include "pkcs11/pkcs11_session.h"
#include "pkcs11_test_support.h"
#include "support/log_capture.h"

namespace dokel::pkcs11 {
namespace {

using dokel::testing::addFakeCertificate;
using dokel::testing::addFakePrivateKey;
using dokel::testing::CertSpec;
using dokel::testing::Issued;
using dokel::testing::KeyType;
using test::apiErrorOf;
using test::cardIdentity;
using test::der;
using test::otherIdentity;
using testing::LogCapture;

class CertificateTest : public test::FakeCardTest {
 protected:
  TokenSession open() {
    auto session = openTokenSession(lib(), kSlot, "");
    EXPECT_TRUE(session.has_value());
    return session ? std::move(*session) : TokenSession();
  }
};

TEST_F(CertificateTest, FirstListedCertificateWithoutLogin) {
  addFakeCertificate(fake(), kSlot, cardIdentity(), "\x01");
  addFakeCertificate(fake(), kSlot, otherIdentity(), "\x02");
  TokenSession session = open();
  auto cert = session.readFirstCertificate();
  ASSERT_TRUE(cert.has_value()) << cert.error().text();
  EXPECT_EQ(der(cert->get()), cardIdentity().certDer());
  EXPECT_EQ(counters().activeSearches, 0u);
  EXPECT_EQ(counters().calls[FAKE_P11_FIND_OBJECTS_FINAL], 1u);
}

TEST_F(CertificateTest, FailuresAndTheSearchAlwaysFinished) {
  struct Case {
    const char* name;
    bool addCertificate;
    std::string value;  // empty: the identity's certificate
    FakePkcs11Function failing;
    const char* code;
    const char* message;  // exact, or the prefix for cert_parse_failed
    unsigned long finalCalls;
  };
  const Case cases[] = {
      {"search refused", true, "", FAKE_P11_FIND_OBJECTS_INIT, "find_init_failed",
       "Sertifika aranamadı.", 0},
      {"no certificate", false, "", FAKE_P11_FUNCTION_COUNT, "no_certificate",
       "Kartta sertifika bulunamadı.", 1},
      {"search step fails", true, "", FAKE_P11_FIND_OBJECTS, "no_certificate",
       "Kartta sertifika bulunamadı.", 1},
      {"value unreadable", true, "", FAKE_P11_GET_ATTRIBUTE_VALUE, "cert_read_failed",
       "Sertifika okunamadı.", 1},
      {"not a certificate", true, "\x30\x03\x02\x01\x05", FAKE_P11_FUNCTION_COUNT,
       "cert_parse_failed", "Sertifika çözümlenemedi: ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().reset();
    fake().addSlot(kSlot, "Fake Reader", "Reader Maker");
    fake().insertToken(kSlot, "KART", "Card Maker", 0);
    ASSERT_TRUE(newPkcs11Library(dokel::testing::fakeModulePath()).has_value());
    if (c.addCertificate && c.value.empty()) addFakeCertificate(fake(), kSlot, cardIdentity(), "");
    if (!c.value.empty()) {
      fake().addCertificate(kSlot, reinterpret_cast<const unsigned char*>(c.value.data()),
                            c.value.size(), nullptr, 0);
    }
    TokenSession session = open();
    if (c.failing != FAKE_P11_FUNCTION_COUNT) fake().setResult(c.failing, CKR_DEVICE_ERROR);

    auto cert = session.readFirstCertificate();

    ASSERT_FALSE(cert.has_value());
    apierror::ApiError record = apiErrorOf(cert.error());
    EXPECT_EQ(record.Code, c.code);
    if (record.Code == "cert_parse_failed") {
      EXPECT_TRUE(record.Message.starts_with(c.message)) << record.Message;
      EXPECT_GT(record.Message.size(), std::string(c.message).size());  // the parser's reason
    } else {
      EXPECT_EQ(record.Message, c.message);
    }
    EXPECT_EQ(counters().calls[FAKE_P11_FIND_OBJECTS_FINAL], c.finalCalls);
    EXPECT_EQ(counters().activeSearches, 0u);
  }
}

TEST_F(CertificateTest, UnfinishableSearchIsAWarningOnly) {
  LogCapture log;
  addFakeCertificate(fake(), kSlot, cardIdentity(), "\x01");
  TokenSession session = open();
  fake().setResult(FAKE_P11_FIND_OBJECTS_FINAL, CKR_DEVICE_ERROR);
  auto cert = session.readFirstCertificate();
  ASSERT_TRUE(cert.has_value());
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Level, "warning");
  EXPECT_EQ(entries[0].Category, "pkcs11");
  EXPECT_EQ(entries[0].UserMessage, "sertifika arama sonlandırılamadı");
  EXPECT_EQ(entries[0].Technical, "pkcs11: 0x30: CKR_DEVICE_ERROR");
}

TEST_F(CertificateTest, ClosedSessionReadsNothing) {
  addFakeCertificate(fake(), kSlot, cardIdentity(), "\x01");
  TokenSession session = open();
  session.close();
  auto cert = session.readFirstCertificate();
  ASSERT_FALSE(cert.has_value());
  EXPECT_EQ(apiErrorOf(cert.error()).Code, "find_init_failed");
}

// The certificates a card may hold beside its own: a CA's, an authentication certificate and
// someone else's signature certificate.
struct CardCertificates {
  Issued ca, authentication, signature, stranger;
};
const CardCertificates& cardCertificates() {
  static const CardCertificates certs = [] {
    auto certificateNamed = [](const char* name, unsigned keyUsage) {
      CertSpec s;
      s.commonName = name;
      s.keyType = KeyType::EcP256;
      s.keyUsage = keyUsage;
      return s;
    };
    CardCertificates c;
    c.ca = dokel::testing::makeRoot(certificateNamed("Kök", 0));
    c.authentication = dokel::testing::issue(
        certificateNamed("Kimlik Doğrulama", dokel::testing::kDigitalSignature), c.ca);
    const unsigned signing = dokel::testing::kDigitalSignature | dokel::testing::kNonRepudiation;
    c.signature = dokel::testing::issue(certificateNamed("İmza", signing), c.ca);
    c.stranger = dokel::testing::issue(certificateNamed("Başkası", signing), c.ca);
    return c;
  }();
  return certs;
}

TEST_F(CertificateTest, TheCardsOwnCertificateAmongSeveralBeforeAndAfterLogin) {
  const CardCertificates& certs = cardCertificates();
  struct Object {
    const Issued* cert;
    std::string id;
    enum { NoKey, PrivateKey, PublicKey } key;  // PublicKey: visible before login as well
  };
  struct Case {
    const char* name;
    std::vector<Object> objects;  // in the order the card lists them
    const Issued* expected;
  };
  const Case cases[] = {
      {"a CA's certificate first",
       {{&certs.ca, "\xca", Object::NoKey}, {&certs.signature, "\x01", Object::PrivateKey}},
       &certs.signature},
      {"authentication before signature",
       {{&certs.authentication, "\x01", Object::PrivateKey},
        {&certs.signature, "\x02", Object::PrivateKey}},
       &certs.signature},
      {"signature before authentication",
       {{&certs.signature, "\x02", Object::PrivateKey},
        {&certs.authentication, "\x01", Object::PrivateKey}},
       &certs.signature},
      {"someone else's signature certificate has no key here",
       {{&certs.stranger, "\x09", Object::NoKey},
        {&certs.authentication, "\x01", Object::PublicKey}},
       &certs.authentication},
      {"no CKA_ID on any object",
       {{&certs.ca, "", Object::NoKey},
        {&certs.authentication, "", Object::NoKey},
        {&certs.signature, "", Object::PrivateKey}},
       &certs.signature},
      {"one certificate is the card's, even a CA's",
       {{&certs.ca, "\x01", Object::PrivateKey}},
       &certs.ca},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().removeToken(kSlot);
    fake().insertToken(kSlot, "KART", "Card Maker", 0);
    for (const Object& o : c.objects) {
      addFakeCertificate(fake(), kSlot, *o.cert, o.id);
      if (o.key != Object::NoKey) {
        addFakePrivateKey(fake(), kSlot, *o.cert, o.id, o.key == Object::PrivateKey);
      }
    }
    // The card watcher and a certificate read without a PIN see what signing sees after login.
    for (const char* pin : {"", kPin}) {
      SCOPED_TRACE(*pin == '\0' ? "before login" : "after login");
      const unsigned long searchesBefore = counters().calls[FAKE_P11_FIND_OBJECTS_INIT];
      auto session = openTokenSession(lib(), kSlot, pin);
      ASSERT_TRUE(session.has_value());
      auto cert = session->readCardCertificate();
      ASSERT_TRUE(cert.has_value()) << cert.error().text();
      EXPECT_EQ(der(cert->get()), c.expected->certDer());
      EXPECT_EQ(counters().activeSearches, 0u);
      if (c.objects.size() == 1) {  // as before: one search, nothing more asked
        EXPECT_EQ(counters().calls[FAKE_P11_FIND_OBJECTS_INIT] - searchesBefore, 1u);
      }
    }
  }
}

}  // namespace
}  // namespace dokel::pkcs11
