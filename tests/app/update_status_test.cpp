// "/api/status" carries the state of the services' updater, and nothing about updates before one
// exists.
#include <gtest/gtest.h>

#include "app/start_server.h"
#include "app/update_wiring.h"
#include "support/http_test_client.h"
#include "update/update_test_support.h"
#include "update/updater.h"

namespace dokel::app {
namespace {

using namespace std::chrono_literals;

std::string statusBody(int port) {
  auto reply = testing::exchange(port, "GET", "/api/status");
  return reply ? reply->body : std::string("(no answer)");
}

TEST(UpdateStatusTest, TheStatusRouteShowsThePublishedUpdatersState) {
  state::Config config;
  config.Port = 0;
  auto services = std::make_shared<Services>();
  auto started = startServer(config, services);
  ASSERT_TRUE(started) << started.error().text();
  const int port = std::stoi(started->address.substr(started->address.find(':') + 1));

  EXPECT_EQ(statusBody(port).find("\"update\""), std::string::npos) << statusBody(port);
  EXPECT_EQ(services->updateSnapshot(), std::nullopt);
  EXPECT_EQ(trayUpdateProvider(*services), nullptr);

  // A newer version that has no package for this platform: "manual" with the version.
  testing::SigningKey key;
  const std::string manifest =
      R"({"schema":1,"version":"1.0.9","artifacts":{"macos-pkg":{"url":"https://a/b","sha256":")" +
      std::string(64, 'a') + R"("}}})";
  update::UpdaterOptions options;
  options.pubKeyHex = key.publicKeyHex();
  options.kindFn = [] { return std::string("manual"); };
  options.notifyFn = [](const std::string&, const std::string&) {};
  options.fetchOverride = [&](const std::string& url) -> std::optional<Result<std::string>> {
    return url.ends_with(".sig") ? key.sign(manifest) : manifest;
  };
  auto updater = update::newUpdater(config, std::move(options));
  services->publishUpdater(updater);
  EXPECT_NE(statusBody(port).find(R"("update":{"state":"idle"})"), std::string::npos)
      << statusBody(port);

  updater->checkNow();
  EXPECT_NE(statusBody(port).find(R"("update":{"state":"manual","latestVersion":"1.0.9"})"),
            std::string::npos)
      << statusBody(port);
  auto provider = trayUpdateProvider(*services);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->updateSnapshot().State, UpdateState::Manual);

  EXPECT_TRUE(started->server->shutdown(5s));
}

}  // namespace
}  // namespace dokel::app
