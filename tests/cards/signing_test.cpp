#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "cards/reader_aggregator.h"
#include "cards/sign_test_support.h"
#include "cards/signing_steps.h"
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

const testing::Chain& signingCard() {
  static const testing::Chain chain = testing::makeChain();
  return chain;
}
const testing::Chain& otherSigner() {
  static const testing::Chain chain = testing::makeChain();
  return chain;
}

struct Outcome {
  int attempts;
  int successes;
  std::string code;  // of the ApiError in the failure, "" when none
};

class SigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.reset();
    fake.addSlot(0, "Okuyucu", "Okuyucu Üretici");
    fake.insertToken(0, "KART", "Kart Üretici", CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED);
    testing::addIssuedToFakeCard(fake, 0, signingCard().signer, "01");
    aggregator = newReaderAggregator({fakeModulePath(FakeModuleCopy::A)},
                                     ModuleDetection{.catalogue = {}, .discoverModules = [] {
                                                       return std::vector<std::string>{};
                                                     }});
    aggregator->setSignOutcomeRecorder([this](int attempts, int successes, const Error* failure) {
      const ApiError* p = failure ? failure->find<ApiError>() : nullptr;
      outcomes.push_back({attempts, successes, p ? p->Code : ""});
    });
  }
  void TearDown() override {
    fake.setSignBlocking(0);
    fake.reset();
  }

  SignRequest request(const std::string& content, const std::string& existing = "",
                      const std::string& pin = "1234") {
    SignRequest r;
    r.Document = testing::decodedDocument(base64Encode(content),
                                          existing.empty() ? "" : base64Encode(existing));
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
  FakePkcs11Control& fake = fakeModuleControl(FakeModuleCopy::A);
  std::shared_ptr<ReaderAggregator> aggregator;
  std::vector<Outcome> outcomes;
};

TEST_F(SigningTest, SignsAndAppendsAParallelSignature) {
  const std::string content = "<belge>imzalanacak</belge>";
  // An earlier signature by someone else; the card adds its own beside it.
  testing::KeySigner earlier(otherSigner().signer.key);
  auto existing = testing::signContent(otherSigner().signer.cert.get(), earlier, "", content);
  ASSERT_TRUE(existing);

  auto fresh = aggregator->sign(request(content));
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_EQ(testing::verifiedSigners(fresh->SgnBytes, content, {&signingCard()}), 1);
  auto info = aggregator->readCertificate(0, "");
  ASSERT_TRUE(info);
  EXPECT_EQ(fresh->CertificateSubject, info->Subject);
  EXPECT_EQ(fresh->CertificateSerial, info->SerialNumber);

  auto appended = aggregator->sign(request(content, existing->SgnBytes));
  ASSERT_TRUE(appended) << appended.error().text();
  EXPECT_EQ(testing::verifiedSigners(appended->SgnBytes, content, {&signingCard(), &otherSigner()}),
            2);
  EXPECT_EQ(fakeCounters(fake).openSessions, 0u);
  EXPECT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].successes, 1);
}

TEST_F(SigningTest, RequestFaultsAreFoundBeforeTheCardIsUsed) {
  testing::KeySigner earlier(otherSigner().signer.key);
  auto existing = testing::signContent(otherSigner().signer.cert.get(), earlier, "", "asıl içerik");
  ASSERT_TRUE(existing);

  struct Case {
    SignRequest req;
    std::string code;
    bool opensSession;
  };
  SignRequest notBase64 = request("x");
  notBase64.Document = testing::decodedDocument("!!");
  SignRequest badExisting = request("x");
  badExisting.Document = testing::decodedDocument(base64Encode("x"), "@@@@");
  std::vector<Case> cases;
  cases.push_back({std::move(notBase64), "invalid_content", false});
  cases.push_back({std::move(badExisting), "invalid_existing_sgn", false});
  // Changed content is caught by the digest check, before the card signs anything.
  cases.push_back({request("değiştirilmiş içerik", existing->SgnBytes), "content_mismatch", true});
  for (const auto& c : cases) {
    outcomes.clear();
    const auto before = fakeCounters(fake);
    auto r = aggregator->sign(c.req);
    ASSERT_FALSE(r) << c.code;
    const ApiError* p = r.error().find<ApiError>();
    ASSERT_NE(p, nullptr) << c.code;
    EXPECT_EQ(p->Code, c.code);
    const auto after = fakeCounters(fake);
    EXPECT_EQ(after.calls[FAKE_P11_SIGN], before.calls[FAKE_P11_SIGN]) << c.code;
    EXPECT_EQ(after.calls[FAKE_P11_LOGIN] - before.calls[FAKE_P11_LOGIN], c.opensSession ? 1u : 0u)
        << c.code;
    EXPECT_EQ(after.sessionsOpened - before.sessionsOpened, c.opensSession ? 1u : 0u) << c.code;
    EXPECT_EQ(after.openSessions, 0u) << c.code;
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].attempts, 1);
    EXPECT_EQ(outcomes[0].successes, 0);
    EXPECT_EQ(outcomes[0].code, c.code);
  }
}

TEST_F(SigningTest, BatchOfFiftySignsWithOneLoginInOneSession) {
  auto results = aggregator->signBatch(Cancellation(), items(50), 0, "1234");
  ASSERT_EQ(results.size(), 50u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].ID, "belge-" + std::to_string(i));
    ASSERT_EQ(results[i].Error, "") << i;
    auto sgn = base64Decode(results[i].SgnBase64);
    ASSERT_TRUE(sgn);
    EXPECT_EQ(testing::verifiedSigners(*sgn, "içerik " + std::to_string(i), {&signingCard()}), 1)
        << i;
  }
  const auto counters = fakeCounters(fake);
  EXPECT_EQ(counters.logins, 1u);
  EXPECT_EQ(counters.sessionsOpened, 1u);
  EXPECT_EQ(counters.openSessions, 0u);
  EXPECT_EQ(counters.signatures, 50u);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].attempts, 50);
  EXPECT_EQ(outcomes[0].successes, 50);
  EXPECT_EQ(outcomes[0].code, "");
}

TEST_F(SigningTest, BatchSessionFailuresReachEveryItem) {
  struct Case {
    const char* name;
    std::uint64_t slot;
    std::string pin;
    std::string message;
    std::string code;
  } cases[] = {
      {"wrong PIN", 0, "9999", "", "pin_incorrect"},
      {"no card in slot", 7, "1234", "Bu slot için kart okuyucu bulunamadı.", "no_token"},
  };
  for (const auto& c : cases) {
    outcomes.clear();
    auto results = aggregator->signBatch(Cancellation(), items(10), c.slot, c.pin);
    ASSERT_EQ(results.size(), 10u);
    for (const auto& r : results) {
      EXPECT_TRUE(r.SgnBase64.empty()) << c.name;
      if (!c.message.empty()) {
        EXPECT_EQ(r.Error, c.message) << c.name;
      }
      EXPECT_FALSE(r.Error.empty()) << c.name;
      EXPECT_EQ(r.Error, results[0].Error) << c.name;
    }
    EXPECT_EQ(fakeCounters(fake).signatures, 0u);
    EXPECT_EQ(fakeCounters(fake).openSessions, 0u);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].attempts, 10);
    EXPECT_EQ(outcomes[0].successes, 0);
    EXPECT_EQ(outcomes[0].code, c.code);
  }
  // The PIN message is the card layer's, without a PIN status in a batch.
  auto single = aggregator->sign(request("x", "", "9999"));
  ASSERT_FALSE(single);
  auto batch = aggregator->signBatch(Cancellation(), items(1), 0, "9999");
  EXPECT_EQ(batch[0].Error, single.error().find<ApiError>()->Message);
}

TEST_F(SigningTest, CardRefusingOneSignatureFailsThatItemOnly) {
  auto results = aggregator->signBatch(
      Cancellation({}, {},
                   [&, asked = 0]() mutable {
                     // Asked before the session, then before each item: the card refuses the
                     // second signature.
                     ++asked;
                     fake.setResult(FAKE_P11_SIGN, asked == 3 ? CKR_DEVICE_ERROR : CKR_OK);
                     return false;
                   }),
      items(3), 0, "1234");
  EXPECT_EQ(results[0].Error, "");
  EXPECT_EQ(results[1].Error, "İmzalama başarısız.");
  EXPECT_EQ(results[2].Error, "");
  EXPECT_EQ(outcomes[0].successes, 2);
  EXPECT_EQ(outcomes[0].code, "");
}

TEST_F(SigningTest, CancelledBatchStopsBetweenItemsAndClosesTheSessionBeforeUnlocking) {
  std::atomic<bool> gone = false;
  int asked = 0;
  Cancellation cancellation({}, {}, [&] {
    // Asked before the session, then before each item. Before the second item: make its C_Sign
    // wait for the test.
    if (++asked == 3) fake.setSignBlocking(1);
    return gone.load();
  });
  std::vector<BatchSignItemResult> results;
  std::thread batch([&] { results = aggregator->signBatch(cancellation, items(5), 0, "1234"); });

  fake.waitForBlockedSign();
  // The card lock is held while the card works; the client leaves now.
  EXPECT_FALSE(aggregator->tryLockCards().owns_lock());
  gone = true;
  std::atomic<long> sessionsAtUnlock = -1;
  std::thread waiter([&] {
    auto lock = aggregator->lockCards();
    sessionsAtUnlock = static_cast<long>(fakeCounters(fake).openSessions);
  });
  fake.setSignBlocking(0);
  fake.releaseSign();
  batch.join();
  waiter.join();

  EXPECT_EQ(sessionsAtUnlock.load(), 0);
  ASSERT_EQ(results.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(results[i].ID, "belge-" + std::to_string(i));
    if (i < 2) {
      EXPECT_EQ(results[i].Error, "") << i;
      EXPECT_FALSE(results[i].SgnBase64.empty()) << i;
    } else {
      EXPECT_EQ(results[i].Error, "İstek iptal edildi.") << i;
    }
  }
  EXPECT_EQ(fakeCounters(fake).signatures, 2u);
  EXPECT_EQ(outcomes[0].attempts, 5);
  EXPECT_EQ(outcomes[0].successes, 2);
}

TEST_F(SigningTest, RequestGivenUpWhileWaitingForTheLockMakesNoCardCall) {
  // Each request waits behind the lock (as behind a long batch) while its deadline passes or its
  // client leaves; once it gets the lock it must spend no PIN try and no signature.
  enum class Op { Sign, CertificateWithPin, Batch };
  struct Case {
    const char* name;
    Op op;
    CancelCause cause;
  } cases[] = {
      {"sign, deadline", Op::Sign, CancelCause::DeadlineExpired},
      {"sign, client gone", Op::Sign, CancelCause::ClientGone},
      {"certificate, deadline", Op::CertificateWithPin, CancelCause::DeadlineExpired},
      {"certificate, client gone", Op::CertificateWithPin, CancelCause::ClientGone},
      {"batch, deadline", Op::Batch, CancelCause::DeadlineExpired},
      {"batch, client gone", Op::Batch, CancelCause::ClientGone},
  };
  const Cancellation::Clock::time_point start{std::chrono::hours(1)};
  for (const auto& c : cases) {
    std::atomic<Cancellation::Clock::time_point> clock = start;
    std::atomic<bool> gone = false;
    const Cancellation cancellation(
        start + std::chrono::seconds(60), [&] { return clock.load(); },
        [&] { return gone.load(); });
    outcomes.clear();
    const auto before = fakeCounters(fake);

    Result<SignResult> signedDoc = std::unexpected(Error("not run"));
    Result<CertificateInfo> certificate = std::unexpected(Error("not run"));
    std::vector<BatchSignItemResult> batchResults;
    {
      auto held = aggregator->lockCards();
      std::thread waiting([&] {
        switch (c.op) {
          case Op::Sign:
            signedDoc = aggregator->sign(request("belge"), cancellation);
            break;
          case Op::CertificateWithPin:
            certificate = aggregator->readCertificate(0, "1234", cancellation);
            break;
          case Op::Batch:
            batchResults = aggregator->signBatch(cancellation, items(3), 0, "1234");
            break;
        }
      });
      if (c.cause == CancelCause::DeadlineExpired) {
        clock = start + std::chrono::seconds(60);
      } else {
        gone = true;
      }
      held.unlock();
      waiting.join();
    }

    const auto after = fakeCounters(fake);
    for (int fn = 0; fn < FAKE_P11_FUNCTION_COUNT; ++fn) {
      EXPECT_EQ(after.calls[fn], before.calls[fn]) << c.name << " function " << fn;
    }
    const Error* failure = nullptr;
    switch (c.op) {
      case Op::Sign:
        ASSERT_FALSE(signedDoc) << c.name;
        failure = &signedDoc.error();
        // Still told to telemetry as a failed attempt, with no card error code.
        ASSERT_EQ(outcomes.size(), 1u) << c.name;
        EXPECT_EQ(outcomes[0].attempts, 1);
        EXPECT_EQ(outcomes[0].successes, 0);
        EXPECT_EQ(outcomes[0].code, "");
        break;
      case Op::CertificateWithPin:
        ASSERT_FALSE(certificate) << c.name;
        failure = &certificate.error();
        break;
      case Op::Batch: {
        const std::string text = c.cause == CancelCause::DeadlineExpired
                                     ? "İstek zaman aşımına uğradı."
                                     : "İstek iptal edildi.";
        ASSERT_EQ(batchResults.size(), 3u) << c.name;
        for (std::size_t i = 0; i < 3; ++i) {
          EXPECT_EQ(batchResults[i].ID, "belge-" + std::to_string(i)) << c.name;
          EXPECT_EQ(batchResults[i].Error, text) << c.name;
          EXPECT_EQ(batchResults[i].SgnBase64, "") << c.name;
        }
        ASSERT_EQ(outcomes.size(), 1u) << c.name;
        EXPECT_EQ(outcomes[0].attempts, 3);
        EXPECT_EQ(outcomes[0].successes, 0);
        break;
      }
    }
    if (failure != nullptr) {
      EXPECT_EQ(failure->find<ApiError>(), nullptr) << c.name;
      ASSERT_NE(failure->find<CancelCause>(), nullptr) << c.name;
      EXPECT_EQ(*failure->find<CancelCause>(), c.cause) << c.name;
    }
  }
  // The same requests still reach the card when nobody gave up on them.
  const Cancellation standing(
      start + std::chrono::seconds(60), [&] { return start; }, [] { return false; });
  EXPECT_TRUE(aggregator->sign(request("belge"), standing));
  EXPECT_TRUE(aggregator->readCertificate(0, "1234", standing));
  EXPECT_EQ(fakeCounters(fake).openSessions, 0u);
}

// Documents decoded as the request was read (only the content's digest, no text) sign and fail,
// single and in a batch, and a fault costs no card call.
TEST_F(SigningTest, DecodedDocumentsSignAndFail) {
  const std::string content = "<belge>çözülmüş</belge>";
  testing::KeySigner earlier(otherSigner().signer.key);
  auto existing = testing::signContent(otherSigner().signer.cert.get(), earlier, "", content);
  ASSERT_TRUE(existing);
  struct Case {
    SignRequest req;
    std::string code;  // "" when it signs
    int signers;
  };
  SignRequest notBase64 = request(content);
  notBase64.Document = testing::decodedDocument("PGE+!");
  SignRequest badExisting = request(content);
  badExisting.Document = testing::decodedDocument(base64Encode(content), "@@@@");
  std::vector<Case> cases;
  cases.push_back({request(content), "", 1});
  cases.push_back({request(content, existing->SgnBytes), "", 2});
  cases.push_back({std::move(notBase64), "invalid_content", 0});
  cases.push_back({std::move(badExisting), "invalid_existing_sgn", 0});
  cases.push_back({request("başka", existing->SgnBytes), "content_mismatch", 0});
  for (const auto& c : cases) {
    const auto before = fakeCounters(fake);
    auto r = aggregator->sign(c.req);
    if (c.code.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(testing::verifiedSigners(r->SgnBytes, content, {&signingCard(), &otherSigner()}),
                c.signers);
      continue;
    }
    ASSERT_FALSE(r) << c.code;
    const ApiError* p = r.error().find<ApiError>();
    ASSERT_NE(p, nullptr) << c.code;
    EXPECT_EQ(p->Code, c.code);
    EXPECT_EQ(fakeCounters(fake).calls[FAKE_P11_SIGN], before.calls[FAKE_P11_SIGN]) << c.code;
    if (c.code != "content_mismatch") {
      EXPECT_EQ(fakeCounters(fake).calls[FAKE_P11_LOGIN], before.calls[FAKE_P11_LOGIN]) << c.code;
    }
  }

  std::vector<BatchSignItem> batch = items(3);
  batch[1].Document = testing::decodedDocument("!!");
  auto results = aggregator->signBatch(Cancellation(), std::move(batch), 0, "1234");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1].Error, "İçerik base64 değil.");
  for (int i : {0, 2}) {
    ASSERT_EQ(results[i].Error, "") << i;
    EXPECT_EQ(testing::verifiedSigners(base64Decode(results[i].SgnBase64).value(),
                                       "içerik " + std::to_string(i), {&signingCard()}),
              1);
  }
}

}  // namespace
}  // namespace dokel::cards
