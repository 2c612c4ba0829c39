// The sign endpoints over HTTP against the fake card, whose call counters show what reached the
// card: refusals without a card call, one login per batch, a batch whose client goes away, and
// a log file free of secrets.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "api/sign_batch_handler.h"
#include "api/sign_handler.h"
#include "cards/reader_aggregator.h"
#include "cards/sign_telemetry_hook.h"
#include "cards/sign_test_support.h"
#include "cards/signing_steps.h"
#include "core/base64.h"
#include "fixtures/fake_pkcs11/fake_pkcs11_client.h"
#include "http/router.h"
#include "http/test_client.h"
#include "http/test_server.h"
#include "smartlog/smartlog.h"

namespace dokel::api {
namespace {

using nlohmann::json;
using testing::fakeCounters;

constexpr const char* kPin = "Gizli-PIN-8231";

const testing::Chain& card() {
  static const testing::Chain chain = testing::makeChain();
  return chain;
}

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
    cards::setSignOutcomeRecorder({});
    fake.setSignBlocking(0);
    fake.reset();
  }
  void startServer() {
    threadsBefore = threadCount();
    agg = cards::NewReaderAggregator({testing::fakeModulePath()},
                                     cards::ModuleDetection{.catalogue = {}, .discoverModules = [] {
                                                              return std::vector<std::string>{};
                                                            }});
    http::Router router;
    router.handle("/api/sign", SignHandler(agg));
    router.handle("/api/sign-batch", SignBatchHandler(agg));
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
  std::shared_ptr<cards::readerAggregator> agg;
  std::unique_ptr<testing::TestServer> server;
  std::size_t threadsBefore = 0;
};

TEST_F(SignEndpointsFakeCard, ChangedContentIsRefusedWithoutACardCall) {
  startServer();
  testing::KeySigner earlier(card().signer.key);
  auto existing = cards::signWithSession(card().signer.cert.get(), earlier, "", "<asıl/>");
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
  cards::setSignOutcomeRecorder([&](int attempts, int successes, const Error*) {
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

TEST_F(SignEndpointsFakeCard, LogFileHoldsNoPinContentOrKey) {
  testing::TempDir dir;
  smartlog::RingBuffer ring(200);
  auto logger = smartlog::New(dir.file("Logs/helper.log"), &ring);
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

  std::string logged = testing::readFile(dir.file("Logs/helper.log"));
  for (const auto& e : ring.Recent()) logged += e.UserMessage + "\n" + e.Technical + "\n";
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
