// Cards as users have them, against the fake module: readers with a keypad of their own, keys
// that want the PIN at every signature, cards holding several certificates, and a card that is
// gone by the time the PIN is presented.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/dn_text.h"
#include "cards/reader_aggregator.h"
#include "cards/sign_test_support.h"
#include "cards/slot_scan.h"
#include "core/api_error.h"
#include "core/base64.h"
#include "fixtures/fake_pkcs11/fake_pkcs11_client.h"
#include "support/decoded_document.h"

namespace dokel::cards {
namespace {

using apierror::ApiError;
using testing::fakeCounters;
using testing::fakeModuleControl;
using testing::FakeModuleCopy;
using testing::fakeModulePath;

constexpr const char* kPinMessage = "Hatalı PIN.";
constexpr const char* kNoCardMessage = "Bu slot için kart okuyucu bulunamadı.";

const testing::Chain& card() {
  static const testing::Chain chain = testing::makeChain();
  return chain;
}

class CardKindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.reset();
    fake.addSlot(0, "Okuyucu", "Okuyucu Üretici");
    fake.insertToken(0, "KART", "Kart Üretici", CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED);
    aggregator = newReaderAggregator({fakeModulePath(FakeModuleCopy::A)},
                                     ModuleDetection{.catalogue = {}, .discoverModules = [] {
                                                       return std::vector<std::string>{};
                                                     }});
    aggregator->setPinPadNotice([this] {
      ++notices;
      loginsWhenNoticed.push_back(fakeCounters(fake).calls[FAKE_P11_LOGIN]);
    });
    aggregator->setSignOutcomeRecorder([this](int, int successes, const Error* failure) {
      const ApiError* p = failure ? apierror::findApiError(*failure) : nullptr;
      outcomes.push_back({successes, p ? p->Code : ""});
    });
  }
  void TearDown() override { fake.reset(); }

  // The usual card: the chain's signer, its key a private object.
  CK_OBJECT_HANDLE addCardKeyPair() {
    testing::addFakeCertificate(fake, 0, card().signer, "01");
    return testing::addFakePrivateKey(fake, 0, card().signer, "01");
  }
  void makePinPad() {
    fake.setTokenFlags(
        0, CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED | CKF_PROTECTED_AUTHENTICATION_PATH);
  }
  static SignRequest request(const std::string& content, const std::string& pin) {
    SignRequest r;
    r.Document = testing::decodedDocument(base64Encode(content));
    r.Pin.assign(pin);
    return r;
  }
  static std::vector<BatchSignItem> items(int n) {
    std::vector<BatchSignItem> out;
    for (int i = 0; i < n; ++i) {
      out.push_back({"belge-" + std::to_string(i),
                     testing::decodedDocument(base64Encode("içerik " + std::to_string(i)))});
    }
    return out;
  }
  static void expectSigned(const std::vector<BatchSignItemResult>& results) {
    for (std::size_t i = 0; i < results.size(); ++i) {
      ASSERT_EQ(results[i].Error, "") << i;
      auto sgn = base64Decode(results[i].SgnBase64);
      ASSERT_TRUE(sgn);
      EXPECT_EQ(testing::verifiedSigners(*sgn, "içerik " + std::to_string(i), {&card()}), 1) << i;
    }
  }

  struct Outcome {
    int successes;
    std::string code;
  };
  FakePkcs11Control& fake = fakeModuleControl(FakeModuleCopy::A);
  std::shared_ptr<ReaderAggregator> aggregator;
  int notices = 0;
  std::vector<unsigned long> loginsWhenNoticed;
  std::vector<Outcome> outcomes;
};

TEST_F(CardKindsTest, PinPadReaderIsReportedAndTakesThePinOnceForASignatureOrABatch) {
  addCardKeyPair();
  makePinPad();
  // Reading the reader list and the certificate asks nothing of the user.
  auto readers = aggregator->listAllReaders();
  ASSERT_TRUE(readers && readers->size() == 1);
  EXPECT_TRUE(readers->front().PinPad);
  auto info = aggregator->readCertificate(0, "");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_TRUE(info->PinPad);
  EXPECT_EQ(fakeCounters(fake).calls[FAKE_P11_LOGIN], 0u);

  // The user types for a moment on the reader.
  fake.setPinPadLogins(nullptr, 0, 30);
  auto single = aggregator->sign(request("içerik 0", ""));
  ASSERT_TRUE(single) << single.error().text();
  EXPECT_EQ(testing::verifiedSigners(single->SgnBytes, "içerik 0", {&card()}), 1);

  auto batch = aggregator->signBatch(Cancellation(), items(20), 0, "");
  ASSERT_EQ(batch.size(), 20u);
  expectSigned(batch);

  const auto counters = fakeCounters(fake);
  EXPECT_EQ(counters.pinPadLogins, 2u);  // one for the signature, one for the whole batch
  EXPECT_EQ(counters.logins, 2u);
  EXPECT_EQ(counters.openSessions, 0u);
  EXPECT_EQ(notices, 2);
  EXPECT_EQ(loginsWhenNoticed, (std::vector<unsigned long>{0, 1}));  // told before each waits
}

TEST_F(CardKindsTest, PinPadRefusalsReachTheRequestAsARefusedPin) {
  addCardKeyPair();
  makePinPad();
  for (CK_RV answer : {CKR_PIN_INCORRECT, CKR_FUNCTION_CANCELED}) {
    SCOPED_TRACE(answer);
    outcomes.clear();
    fake.setPinPadLogins(&answer, 1, 0);
    auto single = aggregator->sign(request("x", ""));
    ASSERT_FALSE(single);
    const ApiError* refused = apierror::findApiError(single.error());
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->Code, "pin_incorrect");

    fake.setPinPadLogins(&answer, 1, 0);
    auto batch = aggregator->signBatch(Cancellation(), items(3), 0, "");
    for (const auto& r : batch) EXPECT_EQ(r.Error, kPinMessage);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].code, "pin_incorrect");
  }
  EXPECT_EQ(fakeCounters(fake).signatures, 0u);
}

TEST_F(CardKindsTest, KeyThatWantsThePinAtEverySignatureSignsEveryDocumentOfABatch) {
  fake.setAlwaysAuthenticate(addCardKeyPair(), 1);
  auto single = aggregator->sign(request("içerik 0", "1234"));
  ASSERT_TRUE(single) << single.error().text();
  EXPECT_EQ(testing::verifiedSigners(single->SgnBytes, "içerik 0", {&card()}), 1);
  auto batch = aggregator->signBatch(Cancellation(), items(10), 0, "1234");
  expectSigned(batch);
  const auto counters = fakeCounters(fake);
  EXPECT_EQ(counters.logins, 2u);  // one user login for the signature, one for the batch
  EXPECT_EQ(counters.contextLogins, 11u);
  EXPECT_EQ(counters.openSessions, 0u);
  EXPECT_EQ(notices, 0);  // the PIN came with the requests
}

TEST_F(CardKindsTest, RefusedSignatureLoginStopsTheBatchBeforeAnotherTry) {
  // A PIN-pad card whose signature key wants the PIN again: the user gets through the login and
  // then types a wrong PIN for the first signature.
  fake.setAlwaysAuthenticate(addCardKeyPair(), 1);
  makePinPad();
  const CK_RV answers[] = {CKR_OK, CKR_PIN_INCORRECT};
  fake.setPinPadLogins(answers, 2, 0);

  auto batch = aggregator->signBatch(Cancellation(), items(5), 0, "");

  ASSERT_EQ(batch.size(), 5u);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(batch[i].ID, "belge-" + std::to_string(i));
    EXPECT_EQ(batch[i].Error, kPinMessage) << i;
  }
  const auto counters = fakeCounters(fake);
  EXPECT_EQ(counters.calls[FAKE_P11_LOGIN], 2u);  // no second try of the refused PIN
  EXPECT_EQ(counters.signatures, 0u);
  EXPECT_EQ(counters.openSessions, 0u);
  EXPECT_EQ(notices, 2);

  // A single signature refused the same way answers as a refused login does.
  fake.setPinPadLogins(answers, 2, 0);
  fake.setTokenFlags(0, CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED |
                            CKF_PROTECTED_AUTHENTICATION_PATH | CKF_USER_PIN_FINAL_TRY);
  auto single = aggregator->sign(request("x", ""));
  ASSERT_FALSE(single);
  const ApiError* refused = apierror::findApiError(single.error());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->Code, "pin_incorrect");
  EXPECT_EQ(refused->PinStatus, "final_try");
}

TEST_F(CardKindsTest, CardGoneAtLoginIsAMissingCardNotAWrongPin) {
  addCardKeyPair();
  fake.setTokenFlags(0, CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED | CKF_USER_PIN_COUNT_LOW);
  fake.setResult(FAKE_P11_LOGIN, CKR_DEVICE_REMOVED);

  auto single = aggregator->sign(request("x", "1234"));
  ASSERT_FALSE(single);
  const ApiError* error = apierror::findApiError(single.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->Code, "no_token");
  EXPECT_EQ(error->Message, kNoCardMessage);
  EXPECT_EQ(error->PinStatus, "");
  auto batch = aggregator->signBatch(Cancellation(), items(3), 0, "1234");
  for (const auto& r : batch) EXPECT_EQ(r.Error, kNoCardMessage);
  auto read = aggregator->readCertificate(0, "1234");
  ASSERT_FALSE(read);
  EXPECT_EQ(apierror::findApiError(read.error())->Code, "no_token");

  // The usage summary hears of a missing card, not of a refused PIN.
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].code, "no_token");
  EXPECT_EQ(outcomes[1].code, "no_token");
  EXPECT_EQ(fakeCounters(fake).openSessions, 0u);
}

TEST_F(CardKindsTest, CertificateReadSigningAndWatcherTakeTheSameOfSeveralCertificates) {
  // The intermediate CA's certificate and an authentication certificate come before the
  // signature certificate; the authentication key is listed first too.
  testing::CertSpec authSpec;
  authSpec.commonName = "Kimlik Doğrulama";
  authSpec.keyType = testing::KeyType::EcP256;
  authSpec.keyUsage = testing::kDigitalSignature;
  const testing::Issued authentication = testing::issue(authSpec, card().intermediate);
  testing::addFakeCertificate(fake, 0, card().intermediate, "ca");
  testing::addFakeCertificate(fake, 0, authentication, "02");
  testing::addFakePrivateKey(fake, 0, authentication, "02");
  addCardKeyPair();
  const std::string signerSubject = subjectText(card().signer.cert.get());

  auto info = aggregator->readCertificate(0, "");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->Subject, signerSubject);

  auto signedDoc = aggregator->sign(request("içerik 0", "1234"));
  ASSERT_TRUE(signedDoc) << signedDoc.error().text();
  EXPECT_EQ(signedDoc->CertificateSubject, signerSubject);
  EXPECT_EQ(signedDoc->CertificateSerial, info->SerialNumber);
  EXPECT_EQ(testing::verifiedSigners(signedDoc->SgnBytes, "içerik 0", {&card()}), 1);

  auto watched = readSlotCertificate(*aggregator, aggregator->libs().front().vendor.ID, 0);
  ASSERT_TRUE(watched.attempted);
  ASSERT_TRUE(watched.certificate) << watched.certificate.error().text();
  EXPECT_EQ(X509_cmp(watched.certificate->get(), card().signer.cert.get()), 0);
}

}  // namespace
}  // namespace dokel::cards
