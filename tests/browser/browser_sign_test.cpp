// A real browser signs through the helper: a page served from its own origin calls
// "/api/health", "/api/readers" and POST "/api/sign" with a JSON body (so the browser sends a
// CORS preflight first), and the signature file it gets back is checked with openssl.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/health_handler.h"
#include "api/readers_handler.h"
#include "api/sign_handler.h"
#include "browser/browser_process.h"
#include "browser/page_site.h"
#include "cards/reader_aggregator.h"
#include "core/base64.h"
#include "core/version.h"
#include "fixtures/softhsm/softhsm_token.h"
#include "http/cors_middleware.h"
#include "http/host_middleware.h"
#include "http/router.h"
#include "support/files.h"
#include "support/http_test_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace dokel {
namespace {

using nlohmann::json;

constexpr const char* kContent = "<?xml version=\"1.0\"?><icerik>Tarayıcıdan imza</icerik>";

// The page: its script talks to the helper and posts what it saw back to its own origin.
std::string pageHtml(int helperPort, const std::string& tokenLabel, const std::string& pin) {
  const json params = {{"helper", "http://127.0.0.1:" + std::to_string(helperPort)},
                       {"label", tokenLabel},
                       {"pin", pin},
                       {"content", kContent}};
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>imza</title></head>
<body><pre id="result">running</pre><script>
const p = )" +
         params.dump() +
         R"(;
function toBase64(text) {
  const bytes = new TextEncoder().encode(text);
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s);
}
async function run() {
  const out = {};
  try {
    out.health = await (await fetch(p.helper + "/api/health")).json();
    out.readers = await (await fetch(p.helper + "/api/readers")).json();
    const reader = out.readers.find(r => r.label === p.label);
    const res = await fetch(p.helper + "/api/sign", {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({contentXmlBase64: toBase64(p.content), slotId: reader.slotId,
                            pin: p.pin})});
    out.signStatus = res.status;
    out.sign = await res.json();
  } catch (e) {
    out.error = String(e);
  }
  document.getElementById("result").textContent = JSON.stringify(out);
  await fetch("/result", {method: "POST", body: JSON.stringify(out)});
}
run();
</script></body></html>)";
}

TEST(BrowserSignTest, PageSignsThroughTheHelperWithAPreflight) {
  const std::string chromium = testing::findChromium();
  if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed";
  if (testing::findSoftHsmModule().empty()) GTEST_SKIP() << "SoftHSM2 is not installed";
  const auto& token = testing::sharedSoftHsmToken();

  auto aggregator = cards::newReaderAggregator(
      {token.modulePath}, cards::ModuleDetection{.catalogue = {}, .discoverModules = [] {
                                                   return std::vector<std::string>{};
                                                 }});
  testing::PageSite site;
  testing::TestServer page(site.handler());
  const std::string origin = "http://127.0.0.1:" + std::to_string(page.port);

  // The helper under test, its guards included, allowing exactly the page's origin.
  http::Router routes;
  routes.handle("/api/health", http::Router::kAnyMethod, api::healthHandler());
  routes.handle("/api/readers", "GET", api::readersHandler(aggregator));
  routes.handle("/api/sign", "POST", api::signHandler(aggregator));
  std::atomic<int> preflights = 0;
  std::atomic<int> port = 0;
  http::Handler cors = http::corsMiddleware({origin})(routes.handler());
  testing::TestServer helper([&](http::RequestContext& ctx) {
    if (ctx.method() == "OPTIONS" && ctx.path() == "/api/sign") ++preflights;
    http::hostMiddleware(port.load())(cors)(ctx);
  });
  port = helper.port;
  site.setHtml(pageHtml(helper.port, token.label, token.userPin));

  testing::ScopedTempDir profile;
  auto browser = std::make_unique<testing::HeadlessBrowser>(chromium, profile.path(), origin + "/");
  ASSERT_TRUE(browser->started());
  auto result = site.waitFor("/result", std::chrono::seconds(120));
  // The browser goes first; then the helper's connection threads are let finish, so that what
  // OpenSSL keeps per thread is freed before the process ends.
  browser.reset();
  (void)helper.server.shutdown(std::chrono::seconds(30));
  (void)page.server.shutdown(std::chrono::seconds(30));
  ASSERT_TRUE(result) << "the page did not report back";

  auto out = json::parse(*result);
  ASSERT_FALSE(out.contains("error")) << *result;
  EXPECT_EQ(out["health"], (json{{"status", "ok"}, {"version", kVersion}}));
  EXPECT_EQ(out["signStatus"], 200) << *result;
  EXPECT_EQ(preflights.load(), 1);
  EXPECT_EQ(out["sign"]["certificateSubject"], "SERIALNUMBER=12345678901,CN=Test Signer,C=TR");

  auto sgn = base64Decode(out["sign"]["sgnBase64"].get<std::string>());
  ASSERT_TRUE(sgn);
  testing::ScopedTempDir dir;
  testing::writeFileBytes(dir.file("content.xml"), kContent);
  testing::writeFileBytes(dir.file("doc.sgn"), *sgn);
  testing::writeFileBytes(dir.file("ca.pem"),
                          token.chain.root.certPem() + token.chain.intermediate.certPem());
  auto verified =
      testing::runCommand({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                           dir.file("doc.sgn"), "-content", dir.file("content.xml"), "-CAfile",
                           dir.file("ca.pem"), "-purpose", "any", "-out", "/dev/null"});
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
}

}  // namespace
}  // namespace dokel
