#include "http/router.h"

#include <gtest/gtest.h>

#include "http/clean_path.h"
#include "http/field_limits.h"
#include "support/http_test_client.h"
#include "support/http_test_server.h"

namespace dokel::http {
namespace {

using testing::exchange;
using testing::TestServer;

TEST(CleanPathTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/api/health", "/api/health"},
      {"//api//health", "/api/health"},
      {"/api/./health", "/api/health"},
      {"/api/x/../health", "/api/health"},
      {"/../../api", "/api"},
      {"/api/local-import/", "/api/local-import/"},
      {"/api/local-import//abc/", "/api/local-import/abc/"},
      {"/a/b/..", "/a"},
      {"/a/./", "/a/"},
      {"/..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

class RouterTest : public ::testing::Test {
 protected:
  static Handler named(std::string name) {
    return [name](RequestContext& ctx) { writePlainText(ctx, 200, name + " " + ctx.path()); };
  }
  static Handler routes() {
    Router router;
    router.handle("/api/health", Router::kAnyMethod, named("health"));
    router.handle("/api/local-import", Router::kAnyMethod, named("import"));
    router.handlePrefix("/api/local-import/", Router::kAnyMethod, named("import-file"));
    return router.handler();
  }
  TestServer s{routes()};
};

TEST_F(RouterTest, ExactAndPrefixRoutesAndNotFound) {
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/api/health", 200, "health /api/health\n"},
      {"/api/%68ealth", 200, "health /api/health\n"},  // routing sees the decoded path
      {"/api/local-import", 200, "import /api/local-import\n"},
      {"/api/local-import/", 200, "import-file /api/local-import/\n"},
      {"/api/local-import/abc", 200, "import-file /api/local-import/abc\n"},
      {"/api/local-imports", 404, "404 page not found\n"},
      {"/api/health/", 404, "404 page not found\n"},
      {"/", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto reply = exchange(s.port, "GET", c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path;
    EXPECT_EQ(reply->body, c.body) << c.path;
    if (c.status == 404) {
      EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply->header("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST(RouterMethodTest, ARouteAnswersOnlyItsMethodAndRedirectsFirst) {
  auto named = [](std::string name) -> Handler {
    return [name](RequestContext& ctx) { writePlainText(ctx, 200, name); };
  };
  Router router;
  router.handle("/api/sign", "POST", named("sign"));
  router.handlePrefix("/api/local-import/", "GET", named("import-file"));
  TestServer s{router.handler()};
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"POST", "/api/sign", 200, "sign\n"},
      {"GET", "/api/sign", 405, "method not allowed\n"},
      {"post", "/api/sign", 405, "method not allowed\n"},
      {"GET", "/api/local-import/abc", 200, "import-file\n"},
      {"HEAD", "/api/local-import/abc", 405, ""},  // HEAD is not GET; its answer has no body
      {"POST", "/api/local-import/abc", 405, "method not allowed\n"},
      {"GET", "//api/sign", 301, nullptr},  // the clean form comes before the method
      {"DELETE", "/api/other", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto reply = exchange(s.port, c.method, c.path);
    ASSERT_TRUE(reply) << c.method << " " << c.path;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.path;
    if (c.body != nullptr) {
      EXPECT_EQ(reply->body, c.body) << c.method << " " << c.path;
    }
    if (c.status == 405) {
      EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_FALSE(reply->header("Allow").has_value());
    }
  }
}

TEST_F(RouterTest, UncleanPathsRedirectToTheCleanOneWithTheQuery) {
  struct Case {
    const char* method;
    const char* path;
    const char* location;
  } cases[] = {
      {"GET", "/api//health", "/api/health"},
      {"GET", "/api/./x/../health?a=1&b=%20", "/api/health?a=1&b=%20"},
      {"POST", "/api/local-import//abc/", "/api/local-import/abc/"},
      {"GET", "/api/%2e%2e/x%20y", "/x%20y"},
  };
  for (const auto& c : cases) {
    auto reply = exchange(s.port, c.method, c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, 301) << c.path;
    EXPECT_EQ(reply->header("Location"), c.location) << c.path;
  }
}

TEST_F(RouterTest, RedirectWhoseLocationWouldBeTooLongIs414) {
  // "Location: " + "/" + name must fit the field line limit.
  const std::size_t fits = kMaxHeaderFieldBytes - std::string_view("Location: /").size();
  struct Case {
    std::size_t nameLength;
    int status;
  } cases[] = {{fits, 301}, {fits + 1, 414}, {70'000, 414}};
  for (const auto& c : cases) {
    const std::string name(c.nameLength, 'a');
    auto reply = exchange(s.port, "GET", "//" + name);
    ASSERT_TRUE(reply) << c.nameLength;
    EXPECT_EQ(reply->status, c.status) << c.nameLength;
    if (c.status == 301) {
      EXPECT_EQ(reply->header("Location"), "/" + name);
    } else {
      EXPECT_EQ(reply->body, "414 URI Too Long\n");
      EXPECT_FALSE(reply->header("Location").has_value());
    }
  }
  EXPECT_EQ(exchange(s.port, "GET", "/api/health")->status, 200);
}

}  // namespace
}  // namespace dokel::http
