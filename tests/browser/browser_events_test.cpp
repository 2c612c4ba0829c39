// A real browser follows the cards: a page served from http://localhost:4200 (an allowed origin
// of the helper's default configuration) opens an EventSource on the running helper's
// "/api/events", and sees the card the test puts into the fake module's reader.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/start_server.h"
#include "browser/browser_process.h"
#include "browser/page_site.h"
#include "fixtures/fake_pkcs11/fake_pkcs11_client.h"
#include "http/listener.h"
#include "http/server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dokel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kPagePort = 4200;

// The page reports "/opened" once its stream is open and "/result" with the first card_inserted
// event (or the error it met); the stream stays open.
std::string pageHtml(int helperPort) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>olaylar</title></head>
<body><script>
const helper = "http://127.0.0.1:)" +
         std::to_string(helperPort) + R"(";
const events = new EventSource(helper + "/api/events");
events.onopen = () => fetch("/opened", {method: "POST", body: "{}"});
events.onmessage = (m) => {
  const e = JSON.parse(m.data);
  if (e.type !== "card_inserted") return;
  fetch("/result", {method: "POST", body: m.data});
};
events.onerror = () => fetch("/result", {method: "POST", body: JSON.stringify({error: "stream"})});
</script></body></html>)";
}

TEST(BrowserEventsTest, PageReceivesCardInsertedOverEventSource) {
  const std::string chromium = testing::findChromium();
  if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed";

  testing::PageSite site;
  auto pageListener = http::Listener::listen("127.0.0.1", kPagePort);
  if (!pageListener) GTEST_SKIP() << "port " << kPagePort << " is taken";
  http::Server page(site.handler());
  page.start(std::move(*pageListener));

  // The helper as the service starts it, over the fake module (custom-0) with one empty reader.
  testing::ScopedTempDir stateDir;
  testing::ScopedEnv localAppData("LOCALAPPDATA", stateDir.path().c_str());
  FakePkcs11Control& fake = testing::fakeModuleControl();
  fake.reset();
  fake.addSlot(3, "Test Okuyucu", "Okuyucu Üretici");
  state::Config config;
  config.Port = 0;
  config.Pkcs11LibPaths = {testing::fakeModulePath()};
  config.AllowedOrigins = {"http://localhost:" + std::to_string(kPagePort)};
  auto started = app::startServer(config, std::make_shared<app::Services>());
  ASSERT_TRUE(started) << started.error().text();
  const int helperPort = std::stoi(started->address.substr(started->address.find(':') + 1));
  site.setHtml(pageHtml(helperPort));

  testing::ScopedTempDir profile;
  auto browser = std::make_unique<testing::HeadlessBrowser>(
      chromium, profile.path(), "http://localhost:" + std::to_string(kPagePort) + "/");
  ASSERT_TRUE(browser->started());
  const auto opened = site.waitFor("/opened", 120s);
  // The stream is open; the card goes in once the watcher has its first scan (the card would
  // otherwise belong to the starting state). Each scan lists the slots and asks each slot once.
  std::optional<std::string> result;
  if (opened) {
    const auto scansBefore = testing::fakeCalls(fake, FAKE_P11_GET_SLOT_INFO);
    for (int i = 0; i < 200 && testing::fakeCalls(fake, FAKE_P11_GET_SLOT_INFO) == scansBefore;
         ++i) {
      std::this_thread::sleep_for(20ms);
    }
    fake.insertToken(3, "KART-TARAYICI", "Kart Üretici", CKF_TOKEN_INITIALIZED);
    result = site.waitFor("/result", 60s);
  }

  // Shutdown with the page's stream still open ends the stream at once, well within the grace.
  const auto stopping = std::chrono::steady_clock::now();
  const Status stopped = started->server->shutdown(5s);
  const auto stopTime = std::chrono::steady_clock::now() - stopping;
  browser.reset();
  (void)page.shutdown(5s);
  fake.reset();
  ASSERT_TRUE(opened) << "the page's event stream did not open";
  ASSERT_TRUE(result) << "the page did not report back";
  EXPECT_TRUE(stopped) << stopped.error().text();
  EXPECT_LT(stopTime, 2s);
  const json event = json::parse(*result);
  ASSERT_FALSE(event.contains("error")) << *result;
  EXPECT_EQ(event["type"], "card_inserted");
  EXPECT_EQ(event["vendorId"], "custom-0");
  EXPECT_EQ(event["slotId"], 3);
  EXPECT_EQ(event["label"], "KART-TARAYICI");
  EXPECT_EQ(event["reader"], "Test Okuyucu");
}

}  // namespace
}  // namespace dokel
