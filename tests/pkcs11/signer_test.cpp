// Key lookup and card signing, against the fake module (which really signs).

#include "pkcs11/pkcs11_signer.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/certificate_der.h"
#include "fake_card_test.h"
#include "pkcs11_test_support.h"
#include "support/log_capture.h"

namespace dokel::pkcs11 {
namespace {

using dokel::testing::addFakeCertificate;
using dokel::testing::addFakePrivateKey;
using dokel::testing::addIssuedToFakeCard;
using dokel::testing::KeyType;
using test::apiErrorOf;
using test::cardIdentity;
using test::identityWithKey;
using test::otherIdentity;
using test::sha256;
using test::verifiesEcdsa;
using test::verifiesEddsa;
using test::verifiesPkcs1;
using testing::LogCapture;

class SignerTest : public test::FakeCardTest {
 protected:
  // A logged-in session and the card's first certificate.
  struct Opened {
    TokenSession session;
    CertPtr cert;
  };
  Opened open(std::string_view pin = kPin) {
    auto session = openTokenSession(lib(), kSlot, pin);
    EXPECT_TRUE(session.has_value());
    if (!session) return {};
    auto cert = session->readFirstCertificate();
    EXPECT_TRUE(cert.has_value());
    return Opened{std::move(*session), cert ? *cert : nullptr};
  }
};

TEST_F(SignerTest, Sha256SignatureOverTheDigestInfoVerifiesWithTheCertificate) {
  addIssuedToFakeCard(fake(), kSlot, cardIdentity(), "\x01");
  Opened card = open();
  auto signer = newPkcs11Signer(card.session, card.cert);
  ASSERT_TRUE(signer.has_value()) << signer.error().text();

  const std::string digest = sha256("içerik");
  auto signature = signer->sign(digest, HashAlgorithm::Sha256);
  ASSERT_TRUE(signature.has_value()) << signature.error().text();

  FakePkcs11Counters c = counters();
  ASSERT_EQ(c.lastSignInputLength, 51u);
  const std::string sent(reinterpret_cast<const char*>(c.lastSignInput), 51);
  EXPECT_EQ(sent.substr(0, 4), std::string("\x30\x31\x30\x0d", 4));
  EXPECT_EQ(sent.substr(0, 19), digestInfoPrefixes().at(HashAlgorithm::Sha256));
  EXPECT_EQ(sent.substr(19), digest);
  EXPECT_EQ(signer->publicKey(), X509_get0_pubkey(card.cert.get()));
  EXPECT_TRUE(verifiesPkcs1(signer->publicKey(), EVP_sha256(), digest, *signature));
  EXPECT_EQ(counters().activeSearches, 0u);
}

TEST_F(SignerTest, BytesSentForEachHash) {
  addIssuedToFakeCard(fake(), kSlot, cardIdentity(), "\x01");
  Opened card = open();
  auto signer = newPkcs11Signer(card.session, card.cert);
  ASSERT_TRUE(signer.has_value());
  struct Case {
    HashAlgorithm hash;
    std::size_t digestLength;
    std::size_t sentLength;
    const EVP_MD* md;
  };
  const Case cases[] = {
      {HashAlgorithm::Sha256, 32, 51, EVP_sha256()},
      {HashAlgorithm::Sha1, 20, 35, EVP_sha1()},
      {HashAlgorithm::Sha384, 48, 48, nullptr},  // no prefix: the digest as it is
      {HashAlgorithm::None, 36, 36, nullptr},
  };
  for (const Case& c : cases) {
    const std::string digest(c.digestLength, '\x5a');
    auto signature = signer->sign(digest, c.hash);
    ASSERT_TRUE(signature.has_value()) << signature.error().text();
    FakePkcs11Counters counts = counters();
    EXPECT_EQ(counts.lastSignInputLength, c.sentLength);
    const std::string sent(reinterpret_cast<const char*>(counts.lastSignInput), c.sentLength);
    EXPECT_TRUE(sent.ends_with(digest));
    if (c.md != nullptr) {
      EXPECT_TRUE(verifiesPkcs1(signer->publicKey(), c.md, digest, *signature));
    }
  }
  // One session signs several times: C_SignInit and C_Sign anew each time.
  EXPECT_EQ(counters().calls[FAKE_P11_SIGN_INIT], 4u);
  EXPECT_EQ(counters().signatures, 4u);
}

TEST_F(SignerTest, KeyWithTheCertificatesIdIsPreferred) {
  // An authentication key listed first, then the signing key of the certificate.
  addFakeCertificate(fake(), kSlot, cardIdentity(), "\x0b");
  addFakePrivateKey(fake(), kSlot, otherIdentity(), "\x0a");
  const CK_OBJECT_HANDLE signingKey = addFakePrivateKey(fake(), kSlot, cardIdentity(), "\x0b");
  Opened card = open();
  auto signer = newPkcs11Signer(card.session, card.cert);
  ASSERT_TRUE(signer.has_value());
  EXPECT_EQ(signer->keyObj(), signingKey);

  const std::string digest = sha256("belge");
  auto signature = signer->sign(digest, HashAlgorithm::Sha256);
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(verifiesPkcs1(signer->publicKey(), EVP_sha256(), digest, *signature));
  EXPECT_EQ(counters().activeSearches, 0u);
}

// A card copy that is valid but not DER: the parsed certificate keeps the card's bytes (OpenSSL
// would re-encode them), and the certificate object is found by those bytes to pick its key.
TEST_F(SignerTest, CardsOwnCertificateBytesAreKept) {
  const std::string cardCopy = dokel::testing::withLongFormLength(cardIdentity().certDer());
  ASSERT_NE(cardCopy, cardIdentity().certDer());
  addFakePrivateKey(fake(), kSlot, otherIdentity(), "\x0a");
  fake().addCertificate(kSlot, reinterpret_cast<const unsigned char*>(cardCopy.data()),
                        cardCopy.size(), reinterpret_cast<const unsigned char*>("\x0b"), 1);
  const CK_OBJECT_HANDLE signingKey = addFakePrivateKey(fake(), kSlot, cardIdentity(), "\x0b");
  Opened card = open();
  ASSERT_NE(card.cert, nullptr);
  EXPECT_EQ(test::der(card.cert.get()), cardIdentity().certDer());  // OpenSSL's re-encoding
  auto kept = certificateDer(card.cert.get());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, cardCopy);

  auto signer = newPkcs11Signer(card.session, card.cert);
  ASSERT_TRUE(signer.has_value());
  EXPECT_EQ(signer->keyObj(), signingKey);
}

TEST_F(SignerTest, FirstKeyWhenNoIdMatches) {
  struct Case {
    const char* name;
    std::string certId;
  };
  const Case cases[] = {{"other IDs", "\x0c"}, {"certificate without ID", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().removeToken(kSlot);
    fake().insertToken(kSlot, "KART", "Card Maker", 0);
    addFakeCertificate(fake(), kSlot, cardIdentity(), c.certId);
    const CK_OBJECT_HANDLE first = addFakePrivateKey(fake(), kSlot, otherIdentity(), "\x0a");
    addFakePrivateKey(fake(), kSlot, cardIdentity(), "\x0b");
    Opened card = open();
    auto signer = newPkcs11Signer(card.session, card.cert);
    ASSERT_TRUE(signer.has_value());
    EXPECT_EQ(signer->keyObj(), first);
  }
}

TEST_F(SignerTest, KeyLookupFailures) {
  struct Case {
    const char* name;
    bool addKey;
    const char* pin;
    bool refuseSearch;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"no key on the card", false, kPin, false, "no_private_key",
       "Karta ait özel anahtar bulunamadı."},
      {"private key needs the PIN", true, "", false, "no_private_key",
       "Karta ait özel anahtar bulunamadı."},
      {"search refused", true, kPin, true, "find_init_failed", "Anahtar aranamadı."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().removeToken(kSlot);
    fake().insertToken(kSlot, "KART", "Card Maker", 0);
    addFakeCertificate(fake(), kSlot, cardIdentity(), "\x01");
    if (c.addKey) addFakePrivateKey(fake(), kSlot, cardIdentity(), "\x01");
    Opened card = open(c.pin);
    if (c.refuseSearch) fake().setResult(FAKE_P11_FIND_OBJECTS_INIT, CKR_DEVICE_ERROR);
    auto signer = newPkcs11Signer(card.session, card.cert);
    fake().setResult(FAKE_P11_FIND_OBJECTS_INIT, CKR_OK);
    ASSERT_FALSE(signer.has_value());
    apierror::ApiError record = apiErrorOf(signer.error());
    EXPECT_EQ(record.Code, c.code);
    EXPECT_EQ(signer.error().text(), c.message);
    EXPECT_EQ(counters().activeSearches, 0u);
  }
}

TEST_F(SignerTest, UnfinishableKeySearchIsAWarningOnly) {
  addFakeCertificate(fake(), kSlot, cardIdentity(), "");  // no ID: one key search only
  addFakePrivateKey(fake(), kSlot, cardIdentity(), "\x01");
  Opened card = open();
  LogCapture log;
  fake().setResult(FAKE_P11_FIND_OBJECTS_FINAL, CKR_GENERAL_ERROR);
  auto signer = newPkcs11Signer(card.session, card.cert);
  ASSERT_TRUE(signer.has_value());
  bool warned = false;
  for (const auto& entry : log.entries()) {
    if (entry.UserMessage == "anahtar arama sonlandırılamadı") {
      warned = entry.Level == "warning" && entry.Technical == "pkcs11: 0x5: CKR_GENERAL_ERROR";
    }
  }
  EXPECT_TRUE(warned);
}

TEST_F(SignerTest, CardSigningFailures) {
  struct Case {
    const char* name;
    bool ecKey;  // an EC key under the RSA certificate's ID: the card refuses CKM_RSA_PKCS
    FakePkcs11Function failing;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"key of another type than the certificate", true, FAKE_P11_FUNCTION_COUNT,
       "sign_init_failed", "İmza başlatılamadı."},
      {"sign init refused", false, FAKE_P11_SIGN_INIT, "sign_init_failed", "İmza başlatılamadı."},
      {"card refuses to sign", false, FAKE_P11_SIGN, "sign_failed", "İmza alınamadı."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().removeToken(kSlot);
    fake().insertToken(kSlot, "KART", "Card Maker", 0);
    addFakeCertificate(fake(), kSlot, cardIdentity(), "\x01");
    addFakePrivateKey(fake(), kSlot, c.ecKey ? identityWithKey(KeyType::EcP256) : cardIdentity(),
                      "\x01");
    Opened card = open();
    auto signer = newPkcs11Signer(card.session, card.cert);
    ASSERT_TRUE(signer.has_value());
    if (c.failing != FAKE_P11_FUNCTION_COUNT) fake().setResult(c.failing, CKR_DEVICE_ERROR);
    auto signature = signer->sign(std::string(32, '\x01'), HashAlgorithm::Sha256);
    fake().setResult(FAKE_P11_SIGN_INIT, CKR_OK);
    fake().setResult(FAKE_P11_SIGN, CKR_OK);
    ASSERT_FALSE(signature.has_value());
    EXPECT_EQ(apiErrorOf(signature.error()).Code, c.code);
    EXPECT_EQ(signature.error().text(), c.message);
  }
}

// CKM_ECDSA over the bare digest; the card's r || s comes back as the DER value CMS carries.
TEST_F(SignerTest, EcKeySignsTheDigestWithEcdsa) {
  const auto& ec = identityWithKey(KeyType::EcP256);
  addIssuedToFakeCard(fake(), kSlot, ec, "\x01");
  Opened card = open();
  auto signer = newPkcs11Signer(card.session, card.cert);
  ASSERT_TRUE(signer.has_value());
  for (int i = 0; i < 3; ++i) {  // one session, several documents
    const std::string digest = sha256("belge " + std::to_string(i));
    auto signature = signer->sign(digest, HashAlgorithm::Sha256);
    ASSERT_TRUE(signature.has_value()) << signature.error().text();
    FakePkcs11Counters c = counters();
    EXPECT_EQ(c.lastSignMechanism, CKM_ECDSA);
    ASSERT_EQ(c.lastSignInputLength, 32u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.lastSignInput), 32), digest);
    EXPECT_EQ(static_cast<unsigned char>(signature->front()), 0x30u);
    EXPECT_TRUE(verifiesEcdsa(signer->publicKey(), digest, *signature));
    EXPECT_TRUE(verifiesEcdsa(ec.key.get(), digest, *signature));
    EXPECT_FALSE(verifiesEcdsa(ec.key.get(), sha256("başka"), *signature));
  }
}

// Pure EdDSA: the card hashes the message itself, so a digest is refused before the card is
// asked.
TEST_F(SignerTest, Ed25519KeySignsTheMessageWithEddsa) {
  const auto& ed = identityWithKey(KeyType::Ed25519);
  addIssuedToFakeCard(fake(), kSlot, ed, "\x01");
  Opened card = open();
  auto signer = newPkcs11Signer(card.session, card.cert);
  ASSERT_TRUE(signer.has_value());
  const std::string message = "\x31\x05imzalanan öznitelikler";
  auto signature = signer->sign(message, HashAlgorithm::None);
  ASSERT_TRUE(signature.has_value()) << signature.error().text();
  FakePkcs11Counters c = counters();
  EXPECT_EQ(c.lastSignMechanism, CKM_EDDSA);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.lastSignInput), c.lastSignInputLength),
            message);
  EXPECT_EQ(signature->size(), 64u);
  EXPECT_TRUE(verifiesEddsa(ed.key.get(), message, *signature));

  auto digest = signer->sign(sha256(message), HashAlgorithm::Sha256);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(apiErrorOf(digest.error()).Code, "sign_init_failed");
  EXPECT_EQ(counters().calls[FAKE_P11_SIGN_INIT], 1u);
}

// Whatever a card answers to CKM_ECDSA, a value that is not r || s of the curve's size is
// sign_failed, and the session signs normally afterwards.
TEST_F(SignerTest, MalformedRawEcdsaValueIsSignFailed) {
  const auto& ec = identityWithKey(KeyType::EcP256);
  addIssuedToFakeCard(fake(), kSlot, ec, "\x01");
  Opened card = open();
  auto signer = newPkcs11Signer(card.session, card.cert);
  ASSERT_TRUE(signer.has_value());
  const std::string digest = sha256("belge");
  auto good = signer->sign(digest, HashAlgorithm::Sha256);
  ASSERT_TRUE(good.has_value());

  struct Case {
    const char* name;
    std::string raw;
  };
  const Case cases[] = {
      {"empty", ""},
      {"odd length", std::string(63, '\x11')},
      {"one half only", std::string(32, '\x11')},
      {"too short", std::string(62, '\x11')},
      {"P-384 size", std::string(96, '\x11')},
      {"already DER", *good},
      {"zero r", std::string(32, '\0') + std::string(32, '\x11')},
      {"zero s", std::string(32, '\x11') + std::string(32, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().setNextSignature(reinterpret_cast<const unsigned char*>(c.raw.data()), c.raw.size());
    auto signature = signer->sign(digest, HashAlgorithm::Sha256);
    ASSERT_FALSE(signature.has_value());
    EXPECT_EQ(apiErrorOf(signature.error()).Code, "sign_failed");
    EXPECT_EQ(signature.error().text(), "İmza alınamadı.");

    auto next = signer->sign(digest, HashAlgorithm::Sha256);
    ASSERT_TRUE(next.has_value()) << next.error().text();
    EXPECT_TRUE(verifiesEcdsa(ec.key.get(), digest, *next));
  }
}

TEST_F(SignerTest, SignerOfAClosedSessionFailsCleanly) {
  addIssuedToFakeCard(fake(), kSlot, cardIdentity(), "\x01");
  Opened card = open();
  auto signer = newPkcs11Signer(card.session, card.cert);
  ASSERT_TRUE(signer.has_value());
  card.session.close();
  auto signature = signer->sign(std::string(32, '\x01'), HashAlgorithm::Sha256);
  ASSERT_FALSE(signature.has_value());
  EXPECT_EQ(apiErrorOf(signature.error()).Code, "sign_init_failed");
}

TEST_F(SignerTest, SlowCardSignatureWaitsForTheTest) {
  addIssuedToFakeCard(fake(), kSlot, cardIdentity(), "\x01");
  Opened card = open();
  auto signer = newPkcs11Signer(card.session, card.cert);
  ASSERT_TRUE(signer.has_value());
  fake().setSignBlocking(1);
  Result<std::string> signature = fail("not signed");
  std::thread signing([&] { signature = signer->sign(sha256("x"), HashAlgorithm::Sha256); });
  fake().waitForBlockedSign();
  EXPECT_EQ(counters().signatures, 0u);
  fake().releaseSign();
  signing.join();
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(verifiesPkcs1(signer->publicKey(), EVP_sha256(), sha256("x"), *signature));
}

// A key with CKA_ALWAYS_AUTHENTICATE on a card with a user PIN of kPin, logged in.
class AlwaysAuthenticateTest : public SignerTest {
 protected:
  void SetUp() override {
    SignerTest::SetUp();
    addFakeCertificate(fake(), kSlot, cardIdentity(), "\x01");
    key_ = addFakePrivateKey(fake(), kSlot, cardIdentity(), "\x01");
    fake().setAlwaysAuthenticate(key_, 1);
  }
  CK_OBJECT_HANDLE key_ = CK_INVALID_HANDLE;
};

TEST_F(AlwaysAuthenticateTest, EverySignatureLogsInForTheKeyWithTheRequestsPin) {
  Opened card = open();
  const std::string pin = kPin;  // the request's buffer
  auto signer = newPkcs11Signer(card.session, card.cert, pin);
  ASSERT_TRUE(signer.has_value()) << signer.error().text();
  EXPECT_TRUE(signer->requiresSignatureLogin());
  for (int i = 0; i < 3; ++i) {
    const std::string digest = sha256("belge " + std::to_string(i));
    auto signature = signer->sign(digest, HashAlgorithm::Sha256);
    ASSERT_TRUE(signature.has_value()) << signature.error().text();
    EXPECT_TRUE(verifiesPkcs1(signer->publicKey(), EVP_sha256(), digest, *signature));
  }
  const FakePkcs11Counters c = counters();
  EXPECT_EQ(c.contextLogins, 3u);
  EXPECT_EQ(c.logins, 1u);  // the user logged in once
  EXPECT_EQ(c.lastLoginPinLength, pin.size());
}

TEST_F(AlwaysAuthenticateTest, KeyWithoutTheAttributeSignsWithoutFurtherLogins) {
  fake().setAlwaysAuthenticate(key_, 0);
  Opened card = open();
  auto signer = newPkcs11Signer(card.session, card.cert, kPin);
  ASSERT_TRUE(signer.has_value());
  EXPECT_FALSE(signer->requiresSignatureLogin());
  ASSERT_TRUE(signer->sign(sha256("x"), HashAlgorithm::Sha256).has_value());
  EXPECT_EQ(counters().calls[FAKE_P11_LOGIN], 1u);
}

TEST_F(AlwaysAuthenticateTest, RefusedSignatureLoginIsARefusedPinOrAGoneCard) {
  struct Case {
    const char* name;
    const char* cardPin;  // the card's PIN once the session is open
    CK_FLAGS flagsAfter;  // token flags after the refusal
    CK_RV forced;         // C_Login's forced answer; CKR_OK: the card compares the PIN
    const char* code;
    const char* status;
  };
  const Case cases[] = {
      {"PIN refused", "9999", 0, CKR_OK, "pin_incorrect", ""},
      {"PIN refused, one try left", "9999", CKF_USER_PIN_FINAL_TRY, CKR_OK, "pin_incorrect",
       "final_try"},
      {"PIN locked", "9999", 0, CKR_PIN_LOCKED, "pin_incorrect", "locked"},
      {"card pulled", kPin, CKF_USER_PIN_FINAL_TRY, CKR_DEVICE_REMOVED, "no_token", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened card = open();
    auto signer = newPkcs11Signer(card.session, card.cert, kPin);
    ASSERT_TRUE(signer.has_value());
    fake().setPin(kSlot, c.cardPin);
    fake().setTokenFlags(kSlot, c.flagsAfter);
    fake().setResult(FAKE_P11_LOGIN, c.forced);
    const unsigned long signaturesBefore = counters().signatures;

    auto signature = signer->sign(sha256("x"), HashAlgorithm::Sha256);

    ASSERT_FALSE(signature.has_value());
    const apierror::ApiError record = apiErrorOf(signature.error());
    EXPECT_EQ(record.Code, c.code);
    EXPECT_EQ(record.PinStatus, c.status);
    EXPECT_EQ(counters().signatures, signaturesBefore);
    fake().setResult(FAKE_P11_LOGIN, CKR_OK);
    fake().setTokenFlags(kSlot, 0);
    fake().setPin(kSlot, kPin);
  }
}

}  // namespace
}  // namespace dokel::pkcs11
