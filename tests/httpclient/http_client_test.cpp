#include "httpclient/http_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "support/http_test_server.h"
#include "support/scoped_env.h"

namespace dokel::httpclient {
namespace {

using namespace std::chrono_literals;

std::string urlOf(const testing::TestServer& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.port) + path;
}

// Answers /echo with the method, the User-Agent, one request header and the body it received;
// /big with 10,000 bytes; /missing with 404.
http::Handler echoHandler() {
  return [](http::RequestContext& ctx) {
    if (ctx.path() == "/missing") {
      ctx.writeResponse(404, "no");
      return;
    }
    if (ctx.path() == "/moved") {
      ctx.setHeader("Location", "/echo");
      ctx.writeResponse(302, "");
      return;
    }
    if (ctx.path() == "/loop") {
      ctx.setHeader("Location", "/loop");
      ctx.writeResponse(302, "");
      return;
    }
    if (ctx.path() == "/big") {
      ctx.writeResponse(200, std::string(10'000, 'x'));
      return;
    }
    std::string body;
    char buf[4096];
    for (;;) {
      auto n = ctx.readBody(buf, sizeof buf);
      if (!n || *n == 0) break;
      body.append(buf, *n);
    }
    ctx.writeResponse(200, ctx.method() + "|" + ctx.header("User-Agent").value_or("") + "|" +
                               ctx.header("X-Test").value_or("") + "|" + body);
  };
}

TEST(HttpClient, GetAndPostReachTheServerWithHeadersAndBody) {
  testing::TestServer server(echoHandler());

  Request get;
  get.url = urlOf(server, "/echo");
  get.userAgent = "NuvariDokelHelper/test";
  auto got = perform(get);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "GET|NuvariDokelHelper/test||");

  Request post;
  post.method = "POST";
  post.url = urlOf(server, "/echo");
  post.headers = {"X-Test: yes", "Content-Type: application/json"};
  post.body = std::string("{\"a\":1}\0tail", 12);  // binary-safe: the NUL byte travels too
  auto posted = perform(post);
  ASSERT_TRUE(posted) << posted.error().text();
  EXPECT_EQ(posted->body, "POST||yes|" + post.body);
}

TEST(HttpClient, AnHttpErrorStatusIsAnAnswerNotAnError) {
  testing::TestServer server(echoHandler());
  Request request;
  request.url = urlOf(server, "/missing");
  auto got = perform(request);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(got->body, "no");
}

TEST(HttpClient, RedirectsAreFollowedOnlyWhenAskedAndNotForever) {
  testing::TestServer server(echoHandler());
  Request request;
  request.url = urlOf(server, "/moved");
  auto notFollowed = perform(request);
  ASSERT_TRUE(notFollowed) << notFollowed.error().text();
  EXPECT_EQ(notFollowed->status, 302);

  request.followRedirects = true;
  auto followed = perform(request);
  ASSERT_TRUE(followed) << followed.error().text();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "GET|||");

  request.url = urlOf(server, "/loop");
  EXPECT_FALSE(perform(request));
}

TEST(HttpClient, AnswerSizeLimitCutsOrRefuses) {
  testing::TestServer server(echoHandler());
  Request request;
  request.url = urlOf(server, "/big");
  request.maxAnswerBytes = 4096;

  auto cut = perform(request);
  ASSERT_TRUE(cut) << cut.error().text();
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(cut->body, std::string(4096, 'x'));

  request.failOverLimit = true;
  auto refused = perform(request);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().has<AnswerTooLarge>());

  // Exactly at the limit is not over it.
  request.maxAnswerBytes = 10'000;
  auto exact = perform(request);
  ASSERT_TRUE(exact) << exact.error().text();
  EXPECT_FALSE(exact->truncated);
  EXPECT_EQ(exact->body.size(), 10'000u);
}

TEST(HttpClient, StreamingSinkGetsTheAnswerAndCanStopIt) {
  testing::TestServer server(echoHandler());
  Request request;
  request.url = urlOf(server, "/big");
  std::string collected;
  request.onData = [&](std::string_view block) {
    collected.append(block);
    return true;
  };
  auto got = perform(request);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->body.empty());
  EXPECT_EQ(collected, std::string(10'000, 'x'));
  EXPECT_EQ(got->receivedBytes, 10'000u);

  request.onData = [](std::string_view) { return false; };
  EXPECT_FALSE(perform(request));

  request.onData = [](std::string_view) -> bool { throw std::runtime_error("sink failed"); };
  auto threw = perform(request);
  ASSERT_FALSE(threw);
  EXPECT_NE(threw.error().text().find("receiver failed"), std::string::npos);
}

TEST(HttpClient, TimeLimitCoversTheWholeExchange) {
  std::mutex mu;
  std::condition_variable released;
  bool release = false;
  testing::TestServer server([&](http::RequestContext& ctx) {
    std::unique_lock lock(mu);
    released.wait(lock, [&] { return release; });
    ctx.writeResponse(200, "late");
  });
  Request request;
  request.url = urlOf(server, "/slow");
  request.timeout = 300ms;
  auto got = perform(request);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  released.notify_all();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find(request.url), std::string::npos);
}

TEST(HttpClient, NoConnectionIsAnError) {
  // Find a port nobody listens on: take an ephemeral one and close it again.
  int port = 0;
  {
    auto listener = http::Listener::listen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    port = listener->port();
  }
  Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_FALSE(perform(request));
}

TEST(HttpClient, NoProxyIgnoresTheEnvironmentsProxy) {
  testing::TestServer server(echoHandler());
  std::optional<testing::ScopedEnv> proxy(std::in_place, "http_proxy", "http://127.0.0.1:9");
  Request request;
  request.url = urlOf(server, "/echo");
  request.noProxy = true;
  auto direct = perform(request);
  request.noProxy = false;
  auto proxied = perform(request);
  proxy.reset();
  ASSERT_TRUE(direct) << direct.error().text();
  EXPECT_EQ(direct->status, 200);
  EXPECT_FALSE(proxied);  // the dead proxy from the environment was used
}

}  // namespace
}  // namespace dokel::httpclient
