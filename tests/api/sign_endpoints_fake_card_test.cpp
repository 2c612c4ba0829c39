// The sign endpoints (and the certificate endpoint, which also logs in) over HTTP against the
// fake card, whose call counters show what reached the card: refusals without a card call, one
// login per batch, a batch whose client goes away or whose time runs out, requests given up while
// they waited for the card, and a log file free of secrets.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/certificate_handler.h"
#include "api/sign_batch_handler.h"
#include "api/sign_handler.h"
#include "cards/reader_aggregator.h"
#include "cards/sign_test_support.h"
#include "cards/signing_steps.h"
#include "core/base64.h"
#include "fixtures/fake_pkcs11/fake_pkcs11_client.h"
#include "http/router.h"
#include "smartlog/smartlog.h"
#include "support/files.h"
#include "support/http_test_client.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace dokel::api {
namespace {

using nlohmann::json;
using testing::fakeCounters;

constexpr const char* kPin = "Gizli-PIN-8231";

const testing::Chain& card() {
  static const testing::Chain chain = testing::makeChain();
  return chain;
}

// Counts the requests that have reached the card layer and those that have come back from it.
class Arrivals {
 public:
  void arrived() { bump(in_); }
  void left() { bump(out_); }
  void waitArrived(int n) { wait(in_, n); }
  void waitLeft(int n) { wait(out_, n); }

 private:
  void bump(int& counter) {
    std::lock_guard lock(mu_);
    ++counter;
    changed_.notify_all();
  }
  void wait(int& counter, int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return counter >= n; });
  }
  std::mutex mu_;
  std::condition_variable changed_;
  int in_ = 0, out_ = 0;
};

// The aggregator as the handlers see it, telling the test when a request has reached it (and so
// waits for the card lock) and when it has returned.
struct WatchedAggregator final : cards::DocumentSigner, cards::CertificateSource {
  WatchedAggregator(std::shared_ptr<cards::ReaderAggregator> a, Arrivals& r)
      : agg(std::move(a)), arrivals(r) {}
  Result<cards::SignResult> sign(const cards::SignRequest& request,
                                 const cards::Cancellation& cancellation) override {
    arrivals.arrived();
    auto result = agg->sign(request, cancellation);
    arrivals.left();
    return result;
  }
  Result<cards::CertificateInfo> readCertificate(std::uint64_t slotId, std::string_view pin,
                                                 const cards::Cancellation& cancellation) override {
    arrivals.arrived();
    auto result = agg->readCertificate(slotId, pin, cancellation);
    arrivals.left();
    return result;
  }
  std::shared_ptr<cards::ReaderAggregator> agg;
  Arrivals& arrivals;
};

class SignEndpointsFakeCard : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.reset();
    fake.addSlot(3, "Okuyucu", "Okuyucu Üretici");
    fake.insertToken(3, "KART", "Kart Üretici", CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED);
    fake.setPin(3, kPin);
    testing::addIssuedToFakeCard(fake, 3, card().signer, "01");
  }
  void TearDown() override {
    stopServer();
    if (agg) agg->setSignOutcomeRecorder({});
    fake.setSignBlocking(0);
    fake.reset();
  }
  // now: the batch handler's clock (empty: the steady clock).
  void startServer(std::function<http::SteadyTime()> now = {}) {
    threadsBefore = threadCount();
    agg = cards::newReaderAggregator({testing::fakeModulePath()},
                                     cards::ModuleDetection{.catalogue = {}, .discoverModules = [] {
                                                              return std::vector<std::string>{};
                                                            }});
    auto watched = std::make_shared<WatchedAggregator>(agg, arrivals);
    http::Router router;
    router.handle("/api/sign", "POST", signHandler(watched));
    router.handle("/api/certificate", "POST", certificateHandler(watched));
    router.handle("/api/sign-batch", "POST", signBatchHandler(agg, std::move(now)));
    server = std::make_unique<testing::TestServer>(router.handler());
  }
  // Ends the server and waits until its connection threads are gone: a thread that signed keeps
  // OpenSSL state that is freed only when the thread ends.
  void stopServer() {
    if (!server) return;
    (void)server->server.shutdown(std::chrono::seconds(30));
    server.reset();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (threadCount() > threadsBefore && std::chrono::steady_clock::now() < limit) {
      std::this_thread::yield();
    }
  }
  static std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
      ++n;
    }
    return n;
  }
  testing::HttpReply post(const char* path, const std::string& body) {
    auto reply = testing::exchange(server->port, "POST", path, {}, body);
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(testing::HttpReply{});
  }
  static json batchOf(int n, const std::string& pin = kPin) {
    json items = json::array();
    for (int i = 0; i < n; ++i) {
      items.push_back(
          {{"id", std::to_string(i)},
           {"contentXmlBase64", base64Encode("<belge no=\"" + std::to_string(i) + "\"/>")}});
    }
    return {{"slotId", 3}, {"pin", pin}, {"items", items}};
  }

  FakePkcs11Control& fake = testing::fakeModuleControl();
  Arrivals arrivals;
  std::shared_ptr<cards::ReaderAggregator> agg;
  std::unique_ptr<testing::TestServer> server;
  std::size_t threadsBefore = 0;
};

TEST_F(SignEndpointsFakeCard, ChangedContentIsRefusedWithoutACardCall) {
  startServer();
  testing::KeySigner earlier(card().signer.key);
  auto existing = testing::signContent(card().signer.cert.get(), earlier, "", "<asıl/>");
  ASSERT_TRUE(existing);
  const auto before = fakeCounters(fake);
  auto reply = post("/api/sign", json{{"contentXmlBase64", base64Encode("<değişik/>")},
                                      {"slotId", 3},
                                      {"pin", kPin},
                                      {"existingSgnBase64", base64Encode(existing->SgnBytes)}}
                                     .dump());
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body,
            "{\"code\":\"content_mismatch\",\"message\":\"Belge içeriği mevcut imzalarla "
            "uyuşmuyor. Belge imzadan sonra değiştirilmiş olabilir.\"}\n");
  const auto after = fakeCounters(fake);
  EXPECT_EQ(after.calls[FAKE_P11_SIGN_INIT], before.calls[FAKE_P11_SIGN_INIT]);
  EXPECT_EQ(after.calls[FAKE_P11_SIGN], before.calls[FAKE_P11_SIGN]);
  EXPECT_EQ(after.openSessions, 0u);
}

TEST_F(SignEndpointsFakeCard, BatchOfFiftyLogsInOnceAndFiftyOneAreRefused) {
  startServer();
  auto reply = post("/api/sign-batch", batchOf(50).dump());
  ASSERT_EQ(reply.status, 200);
  auto results = json::parse(reply.body)["results"];
  ASSERT_EQ(results.size(), 50u);
  for (const auto& r : results) EXPECT_FALSE(r.contains("error")) << r;
  auto c = fakeCounters(fake);
  EXPECT_EQ(c.logins, 1u);
  EXPECT_EQ(c.sessionsOpened, 1u);
  EXPECT_EQ(c.signatures, 50u);

  reply = post("/api/sign-batch", batchOf(51).dump());
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body,
            "{\"code\":\"too_many_items\",\"message\":\"Tek seferde en fazla 50 belge "
            "imzalanabilir.\"}\n");
  // Items without content never reach the card.
  reply = post("/api/sign-batch", R"({"slotId":3,"pin":"x","items":[{"id":"a"},{"id":"b"}]})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(fakeCounters(fake).sessionsOpened, 1u);
  EXPECT_EQ(fakeCounters(fake).signatures, 50u);
}

TEST_F(SignEndpointsFakeCard, WrongPinGivesEveryBatchItemThePinMessage) {
  startServer();
  auto reply = post("/api/sign-batch", batchOf(3, "0000").dump());
  ASSERT_EQ(reply.status, 200);
  auto results = json::parse(reply.body)["results"];
  const std::string message = results[0]["error"];
  EXPECT_TRUE(message.starts_with("Hatalı PIN")) << message;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i], (json{{"id", std::to_string(i)}, {"error", message}}));
  }
  EXPECT_EQ(reply.body.find("pinStatus"), std::string::npos);
}

TEST_F(SignEndpointsFakeCard, ClientLeavingMidBatchCancelsTheRest) {
  startServer();
  std::promise<std::pair<int, int>> outcome;
  agg->setSignOutcomeRecorder([&](int attempts, int successes, const Error*) {
    outcome.set_value({attempts, successes});
  });
  fake.setSignBlocking(1);
  testing::TestConnection conn(server->port);
  ASSERT_TRUE(conn.send(
      testing::rawRequest(server->port, "POST", "/api/sign-batch", {}, batchOf(5).dump())));
  fake.waitForBlockedSign();  // the first document is on the card
  conn.close();
  fake.setSignBlocking(0);
  fake.releaseSign();

  auto done = outcome.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The document on the card was finished; the other four were never started.
  EXPECT_EQ(done.get(), (std::pair<int, int>{5, 1}));
  EXPECT_EQ(fakeCounters(fake).signatures, 1u);
  EXPECT_EQ(fakeCounters(fake).openSessions, 0u);
}

TEST_F(SignEndpointsFakeCard, BatchPastItsSigningBudgetAnswersSignedItemsAndTheTimeoutText) {
  // The handler's clock starts at the real time, so the connection's deadlines (75 s on) stay
  // ahead of the real clock while the test moves the handler's clock past the signing budget
  // (60 s for four documents).
  std::atomic<http::SteadyTime> clock = std::chrono::steady_clock::now();
  startServer([&] { return clock.load(); });
  fake.setSignBlocking(1);
  testing::TestConnection conn(server->port);
  ASSERT_TRUE(conn.send(
      testing::rawRequest(server->port, "POST", "/api/sign-batch", {}, batchOf(4).dump())));
  fake.waitForBlockedSign();  // the first document is on the card
  clock = clock.load() + std::chrono::seconds(60);
  fake.setSignBlocking(0);
  fake.releaseSign();

  // The document on the card is finished and its signature answered; the rest never started.
  auto reply = conn.readReply();
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  auto results = json::parse(reply->body)["results"];
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["id"], "0");
  EXPECT_FALSE(results[0].contains("error"));
  auto sgn = base64Decode(results[0].value("sgnBase64", ""));
  ASSERT_TRUE(sgn);
  EXPECT_EQ(testing::verifiedSigners(*sgn, "<belge no=\"0\"/>", {&card()}), 1);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(results[i],
              (json{{"id", std::to_string(i)}, {"error", "İstek zaman aşımına uğradı."}}));
  }
  EXPECT_EQ(fakeCounters(fake).signatures, 1u);
  EXPECT_EQ(fakeCounters(fake).openSessions, 0u);
}

TEST_F(SignEndpointsFakeCard, RequestsWhoseClientsLeftWhileWaitingForTheCardMakeNoCardCall) {
  startServer();
  const auto signBody =
      json{{"contentXmlBase64", base64Encode("<belge/>")}, {"slotId", 3}, {"pin", kPin}}.dump();
  const auto certificateBody = json{{"slotId", 3}, {"pin", kPin}}.dump();
  const auto before = fakeCounters(fake);
  {
    auto held = agg->lockCards();  // as a long batch holds it
    testing::TestConnection sign(server->port), certificate(server->port);
    ASSERT_TRUE(sign.send(testing::rawRequest(server->port, "POST", "/api/sign", {}, signBody)));
    ASSERT_TRUE(certificate.send(
        testing::rawRequest(server->port, "POST", "/api/certificate", {}, certificateBody)));
    arrivals.waitArrived(2);  // both wait for the card lock
    sign.close();
    certificate.close();
  }
  arrivals.waitLeft(2);
  const auto after = fakeCounters(fake);
  for (int fn = 0; fn < FAKE_P11_FUNCTION_COUNT; ++fn) {
    EXPECT_EQ(after.calls[fn], before.calls[fn]) << "function " << fn;
  }

  // The same requests with their clients still there reach the card as always.
  EXPECT_EQ(post("/api/sign", signBody).status, 200);
  EXPECT_EQ(post("/api/certificate", certificateBody).status, 200);
  EXPECT_EQ(fakeCounters(fake).logins - after.logins, 2u);
  EXPECT_EQ(fakeCounters(fake).signatures - after.signatures, 1u);
}

TEST_F(SignEndpointsFakeCard, LogFileHoldsNoPinContentOrKey) {
  testing::ScopedTempDir dir;
  smartlog::RingBuffer ring(200);
  auto logger = smartlog::newLogger(dir.file("Logs/helper.log"), &ring);
  ASSERT_TRUE(logger);
  smartlog::setProcessLogger(*logger);
  startServer();  // construction logs its steps

  const std::string secretContent = "<gizli>ICERIK-7781-ozel</gizli>";
  post(
      "/api/sign",
      json{{"contentXmlBase64", base64Encode(secretContent)}, {"slotId", 3}, {"pin", kPin}}.dump());
  post("/api/sign", json{{"contentXmlBase64", base64Encode(secretContent)},
                         {"slotId", 3},
                         {"pin", "Yanlis-PIN-5512"}}
                        .dump());
  post(
      "/api/sign",
      json{{"contentXmlBase64", base64Encode(secretContent)}, {"slotId", 9}, {"pin", kPin}}.dump());
  auto batch = batchOf(2);
  batch["items"][0]["contentXmlBase64"] = base64Encode(secretContent);
  post("/api/sign-batch", batch.dump());
  fake.setResult(FAKE_P11_SIGN, CKR_DEVICE_ERROR);
  post("/api/sign-batch", batch.dump());
  stopServer();
  (*logger)->close();
  smartlog::resetProcessLogger();

  std::string logged = testing::fileBytes(dir.file("Logs/helper.log"));
  for (const auto& e : ring.recent()) logged += e.UserMessage + "\n" + e.Technical + "\n";
  ASSERT_FALSE(logged.empty());
  const std::string keyPem = card().signer.keyPem();
  const std::string keyBody = keyPem.substr(keyPem.find('\n') + 1, 40);
  for (const std::string& secret :
       {std::string(kPin), std::string("Yanlis-PIN-5512"), std::string("ICERIK-7781"),
        base64Encode(secretContent).substr(0, 16), keyBody}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace dokel::api
