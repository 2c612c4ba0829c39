// The Host guard and the CORS layer in the order the server wraps them, over real connections.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "http/cors_middleware.h"
#include "http/host_middleware.h"
#include "http/listener.h"
#include "http/router.h"
#include "http/server.h"
#include "support/http_test_client.h"

namespace dokel::http {
namespace {

using testing::exchange;
using testing::HttpReply;

constexpr const char* kAllowed = "http://localhost:4200";

class GuardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Router router;
    router.handle("/api/health", Router::kAnyMethod, [calls = calls](RequestContext& ctx) {
      ++*calls;
      writePlainText(ctx, 200, "ok");
    });
    router.handle("/api/sign", Router::kAnyMethod, [calls = calls](RequestContext& ctx) {
      ++*calls;
      if (ctx.method() != "POST") return writeMethodNotAllowed(ctx);
      writePlainText(ctx, 200, "signed");
    });
    Handler cors = corsMiddleware({"https://editor.example", kAllowed})(router.handler());
    auto listener = Listener::listen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    port = listener->port();
    server = std::make_unique<Server>(hostMiddleware(port)(cors));
    server->start(std::move(*listener));
  }

  HttpReply get(const char* method, const char* path, std::vector<std::string> headers) {
    auto reply = exchange(port, method, path, headers);
    EXPECT_TRUE(reply) << method << " " << path;
    return reply.value_or(HttpReply{});
  }

  std::string p() const { return std::to_string(port); }

  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<Server> server;
  int port = 0;
};

TEST_F(GuardsTest, HostGuardAdmitsOnlyTheTwoExactHosts) {
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"localhost:" + p(), 200},
      {"127.0.0.1:" + p(), 200},
      {"LOCALHOST:" + p(), 403},
      {"localhost", 403},
      {"127.0.0.1", 403},
      {"[::1]:" + p(), 403},
      {"evil.example:" + p(), 403},
      {"localhost:" + std::to_string(port + 1), 403},
      {"localhost:" + p() + ".", 403},
  };
  for (const auto& c : cases) {
    HttpReply reply = get("GET", "/api/health", {"Host: " + c.host});
    EXPECT_EQ(reply.status, c.status) << c.host;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "") << c.host;
      EXPECT_FALSE(reply.header("Content-Type")) << c.host;
    }
  }
  // An absolute request target names the host; the Host header is then not what counts.
  EXPECT_EQ(get("GET", ("http://localhost:" + p() + "/api/health").c_str(), {"Host: evil"}).status,
            200);
  EXPECT_EQ(get("GET", ("http://evil:" + p() + "/api/health").c_str(), {}).status, 403);
  // The Host guard is outermost: even a preflight from a foreign host is refused.
  EXPECT_EQ(
      get("OPTIONS", "/api/health", {"Host: evil", std::string("Origin: ") + kAllowed}).status,
      403);
}

TEST_F(GuardsTest, CorsLayer) {
  const std::string allowed = std::string("Origin: ") + kAllowed;
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::vector<std::string> headers;
    int status;
    bool corsHeaders;
    bool reachesHandler;
  } cases[] = {
      {"preflight, allowed origin", "OPTIONS", "/api/sign", {allowed}, 204, true, false},
      {"preflight, unknown path", "OPTIONS", "/api/nothing", {allowed}, 204, true, false},
      {"preflight, foreign origin",
       "OPTIONS",
       "/api/sign",
       {"Origin: https://evil.example"},
       204,
       false,
       false},
      {"preflight, no origin", "OPTIONS", "/api/sign", {}, 204, false, false},
      {"foreign origin", "GET", "/api/health", {"Origin: https://evil.example"}, 403, false, false},
      {"origin null not listed", "GET", "/api/health", {"Origin: null"}, 403, false, false},
      {"origin differs in case",
       "GET",
       "/api/health",
       {"Origin: http://LOCALHOST:4200"},
       403,
       false,
       false},
      {"allowed origin", "POST", "/api/sign", {allowed}, 200, true, true},
      {"no origin (curl)", "GET", "/api/health", {}, 200, false, true},
      {"POST on the any-method route", "POST", "/api/health", {}, 200, false, true},
      {"GET on a POST route", "GET", "/api/sign", {allowed}, 405, true, true},
  };
  for (const auto& c : cases) {
    int before = *calls;
    HttpReply reply = get(c.method, c.path, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(*calls - before, c.reachesHandler ? 1 : 0) << c.name;
    if (c.corsHeaders) {
      EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), kAllowed) << c.name;
      EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS") << c.name;
      EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), "Content-Type, Authorization")
          << c.name;
      EXPECT_EQ(reply.header("Vary"), "Origin") << c.name;
    } else {
      EXPECT_FALSE(reply.header("Access-Control-Allow-Origin")) << c.name;
      EXPECT_FALSE(reply.header("Vary")) << c.name;
    }
    if (c.status == 204 || c.status == 403) {
      EXPECT_EQ(reply.body, "") << c.name;
    }
    if (c.status == 405) {
      EXPECT_EQ(reply.body, "method not allowed\n") << c.name;
      EXPECT_FALSE(reply.header("Allow")) << c.name;
    }
  }
}

TEST_F(GuardsTest, PrivateNetworkPreflightIsAllowedOnlyForAnAllowedOrigin) {
  const std::string askPrivate = "Access-Control-Request-Private-Network: true";
  struct Case {
    const char* name;
    const char* method;
    std::vector<std::string> headers;
    bool allowPrivate;
  } cases[] = {
      {"allowed origin asks", "OPTIONS", {std::string("Origin: ") + kAllowed, askPrivate}, true},
      {"foreign origin asks", "OPTIONS", {"Origin: https://evil.example", askPrivate}, false},
      {"no origin asks", "OPTIONS", {askPrivate}, false},
      {"allowed origin does not ask", "OPTIONS", {std::string("Origin: ") + kAllowed}, false},
      {"not a preflight", "POST", {std::string("Origin: ") + kAllowed, askPrivate}, false},
  };
  for (const auto& c : cases) {
    HttpReply reply = get(c.method, "/api/sign", c.headers);
    if (c.allowPrivate) {
      EXPECT_EQ(reply.status, 204) << c.name;
      EXPECT_EQ(reply.header("Access-Control-Allow-Private-Network"), "true") << c.name;
      EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), kAllowed) << c.name;
    } else {
      EXPECT_FALSE(reply.header("Access-Control-Allow-Private-Network")) << c.name;
    }
  }
}

}  // namespace
}  // namespace dokel::http
