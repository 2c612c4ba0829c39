// A hostile page cannot take the helper down: served from an origin the helper does not allow,
// it fires hundreds of no-cors requests at name.localhost variants of the helper's port (each
// name is a host of its own to the browser, so its per-host connection limit does not hold them
// back), while the process has a low descriptor limit. The helper must still answer afterwards,
// with the browser and its pooled connections still there.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/start_server.h"
#include "browser/browser_process.h"
#include "browser/page_site.h"
#include "http/listener.h"
#include "http/server.h"
#include "platform/descriptor_limit.h"
#include "support/http_test_client.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dokel {
namespace {

using namespace std::chrono_literals;

constexpr int kPagePort = 4207;  // not an origin the helper allows
constexpr int kRequests = 600;

std::string floodPage(int helperPort) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>sel</title></head>
<body><script>
const port = )" +
         std::to_string(helperPort) +
         R"(;
// Reports to the test's own site, again until it gets through: under the flood the browser may
// lose a report, and the test must learn what happened to the helper's requests, not to this.
const report = (path, body) => fetch(path, {method: "POST", body: JSON.stringify(body)})
  .catch(() => new Promise(r => setTimeout(r, 200)).then(() => report(path, body)));
report("/started", {});
const shots = [];
let hung = 0;
for (let i = 0; i < )" +
         std::to_string(kRequests) +
         R"(; i++) {
  const host = (i % 2 === 0) ? "n" + i + ".localhost" : "127.0.0.1";
  // A request still unanswered after a minute counts as one the helper left hanging.
  shots.push(fetch("http://" + host + ":" + port + "/api/readers?i=" + i,
                   {mode: "no-cors", keepalive: false, signal: AbortSignal.timeout(60000)})
               .catch(e => { if (e.name === "TimeoutError") hung++; return null; }));
}
Promise.allSettled(shots).then(() => report("/flooded", {hung}));
</script></body></html>)";
}

// Serves the page and tells when it reported back.
TEST(BrowserFloodTest, AHostilePageFiringHundredsOfRequestsLeavesTheHelperServing) {
  const std::string chromium = testing::findChromium();
  if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed";
  const auto before = platform::descriptorLimit();
  if (!before) GTEST_SKIP() << "no descriptor limit on this system";

  testing::PageSite site;
  auto pageListener = http::Listener::listen("127.0.0.1", kPagePort);
  if (!pageListener) GTEST_SKIP() << "port " << kPagePort << " is taken";
  http::Server page(site.handler());
  page.start(std::move(*pageListener));

  // A desktop's usual soft limit is 1,024; a quarter of it makes the flood bite sooner. The
  // browser raises its own limit as it starts.
  ASSERT_TRUE(platform::setDescriptorLimit(256));
  struct Restore {
    std::size_t limit;
    ~Restore() { platform::setDescriptorLimit(limit); }
  } restore{*before};
  testing::ScopedTempDir stateDir;
  testing::ScopedEnv localAppData("LOCALAPPDATA", stateDir.path().c_str());
  state::Config config;
  config.Port = 0;
  config.AllowedOrigins = {"http://localhost:4200"};
  auto started = app::startServer(config, std::make_shared<app::Services>());
  ASSERT_TRUE(started) << started.error().text();
  const int helperPort = std::stoi(started->address.substr(started->address.find(':') + 1));
  site.setHtml(floodPage(helperPort));

  testing::ScopedTempDir profile;
  auto browser = std::make_unique<testing::HeadlessBrowser>(
      chromium, profile.path().string(), "http://localhost:" + std::to_string(kPagePort) + "/");
  ASSERT_TRUE(browser->started());
  const auto flooded = site.waitFor("/flooded", 180s);
  const bool pageRan = site.waitFor("/started", 0s).has_value();

  // The browser still holds what it pooled; the helper answers our own request regardless.
  auto health = testing::exchange(helperPort, "GET", "/api/health");
  auto readers = testing::exchange(helperPort, "GET", "/api/readers");
  browser.reset();
  auto afterwards = testing::exchange(helperPort, "GET", "/api/health");

  (void)started->server->shutdown(5s);
  (void)page.shutdown(5s);
  EXPECT_TRUE(flooded) << (pageRan ? "the page did not finish its requests"
                                   : "the page did not run");
  if (flooded) {
    EXPECT_EQ(*flooded, R"({"hung":0})") << "requests the helper left unanswered";
  }
  ASSERT_TRUE(health) << "the helper no longer answers while the browser is open";
  EXPECT_EQ(health->status, 200);
  ASSERT_TRUE(readers);
  EXPECT_EQ(readers->status, 200);
  ASSERT_TRUE(afterwards) << "the helper no longer answers after the browser closed";
  EXPECT_EQ(afterwards->status, 200);
}

}  // namespace
}  // namespace dokel
