#include "app/start_server.h"

#include "app/bounded_stop.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/version.h"
#include "fixtures/fake_pkcs11/fake_pkcs11_client.h"
#include "http/listener.h"
#include "smartlog/smartlog.h"
#include "support/http_test_client.h"
#include "support/log_capture.h"

namespace dokel::app {
namespace {

using namespace std::chrono_literals;
using testing::exchange;

state::Config testConfig(int port) {
  state::Config config;
  config.Port = port;
  config.AllowedOrigins = {"http://localhost:4200"};
  return config;
}

TEST(StartServerTest, ServesHealthAndLogsBehindTheGuards) {
  auto started = startServer(testConfig(0), std::make_shared<Services>());
  ASSERT_TRUE(started) << started.error().text();
  const std::string prefix = "127.0.0.1:";
  ASSERT_TRUE(started->address.starts_with(prefix));
  const int port = std::stoi(started->address.substr(prefix.size()));
  ASSERT_GT(port, 0);

  auto health = exchange(port, "GET", "/api/health", {"Host: localhost:" + std::to_string(port)});
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, std::string("{\"status\":\"ok\",\"version\":\"") + kVersion + "\"}\n");

  auto foreignHost = exchange(port, "GET", "/api/health", {"Host: evil.example"});
  ASSERT_TRUE(foreignHost);
  EXPECT_EQ(foreignHost->status, 403);
  EXPECT_EQ(foreignHost->body, "");

  auto preflight = exchange(port, "OPTIONS", "/api/logs", {"Origin: http://localhost:4200"});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->header("Access-Control-Allow-Origin"), "http://localhost:4200");

  auto foreignOrigin = exchange(port, "GET", "/api/logs", {"Origin: https://evil.example"});
  ASSERT_TRUE(foreignOrigin);
  EXPECT_EQ(foreignOrigin->status, 403);

  auto logs = exchange(port, "GET", "/api/logs");
  ASSERT_TRUE(logs);
  EXPECT_EQ(logs->status, 200);
  EXPECT_TRUE(logs->body.starts_with("[") && logs->body.ends_with("]\n")) << logs->body;

  for (const char* method : {"POST", "HEAD"}) {
    auto refused = exchange(port, method, "/api/logs");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 405) << method;
  }
  auto unknown = exchange(port, "GET", "/api/nothing");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "404 page not found\n");

  EXPECT_TRUE(started->server->shutdown(5s));
}

// A module that hangs in a call must not freeze the quit or the exit before an update: the card
// watcher's running poll is waited for only as long as the grace, and the log names it.
TEST(StartServerTest, AWatcherStuckInAModuleCallDoesNotHoldTheShutdown) {
  FakePkcs11Control& fake = testing::fakeModuleControl();
  fake.reset();
  fake.addSlot(1, "Reader One", "Maker");
  testing::LogCapture log;
  state::Config config = testConfig(0);
  config.Pkcs11LibPaths = {testing::fakeModulePath()};
  auto services = std::make_shared<Services>();
  auto started = startServer(config, services, 100ms);
  ASSERT_TRUE(started) << started.error().text();
  fake.setSlotListHang(1);
  fake.waitForHungSlotList();

  ShutdownFn shutdown =
      makeShutdownFunction([server = started->server](
                               std::chrono::milliseconds grace) { return server->shutdown(grace); },
                           100ms);
  // Only what the shutdown itself logs (start-up may have warned already, about the trust data).
  const std::size_t before = log.lines().size();
  shutdown();
  std::vector<std::string> shutdownLines;
  const auto lines = log.lines();
  for (std::size_t i = before; i < lines.size(); ++i) {
    if (lines[i].find("|startup|") != std::string::npos) shutdownLines.push_back(lines[i]);
  }
  EXPECT_EQ(shutdownLines,
            (std::vector<std::string>{"info|startup|Kapanış başlatıldı|",
                                      "warning|startup|Kart izleyici kapanış süresi içinde durmadı|"
                                      "component=card_watcher wait_ms=100",
                                      "info|startup|Durduruldu|"}));

  // The module answers again: the watcher, left in its call, ends on its own (before the test
  // ends, so that it does not outlive what it uses).
  fake.setSlotListHang(0);
  while (services->stops.unfinished() > 0) std::this_thread::yield();
}

TEST(StartServerTest, PortInUseIsTheListenError) {
  auto taken = http::Listener::listen("127.0.0.1", 0);
  ASSERT_TRUE(taken);
  auto started = startServer(testConfig(taken->port()), std::make_shared<Services>());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(),
            "listen 127.0.0.1:" + std::to_string(taken->port()) + ": Address already in use");
}

}  // namespace
}  // namespace dokel::app
