// The same-user filter with the system's real socket-owner lookup: our own connections pass.
// (Another user's connections are refused: see linux/other_user_peer_test.cpp.)

#include <gtest/gtest.h>

#include "http/peer_filter.h"
#include "http/server.h"
#include "support/http_test_client.h"

namespace dokel::http {
namespace {

TEST(SameUserPeersTest, OwnConnectionsAreServed) {
  Server server([](RequestContext& ctx) { ctx.writeResponse(200, "ok"); });
  server.filterPeers(sameUserPeers());
  auto listener = Listener::listen("127.0.0.1", 0);
  ASSERT_TRUE(listener) << listener.error().text();
  const int port = listener->port();
  server.start(std::move(*listener));
  for (int i = 0; i < 3; ++i) {
    auto reply = testing::exchange(port, "GET", "/api/health");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
  }
}

TEST(SameUserPeersTest, RefusedPeerGetsTheJsonErrorBeforeItsRequestIsRead) {
  Server server([](RequestContext& ctx) { ctx.writeResponse(200, "served"); });
  server.filterPeers([](const ConnectionEnds&) { return false; });
  auto listener = Listener::listen("127.0.0.1", 0);
  ASSERT_TRUE(listener) << listener.error().text();
  const int port = listener->port();
  server.start(std::move(*listener));
  // Nothing is sent: the answer comes before any request.
  testing::TestConnection silent(port);
  auto early = silent.readReply();
  ASSERT_TRUE(early);
  EXPECT_EQ(early->status, 403);
  EXPECT_EQ(early->header("content-type"), "application/json");
  EXPECT_NE(early->body.find("\"code\":\"forbidden\""), std::string::npos) << early->body;
  // A client that sends its request first reads the same answer, not a reset.
  auto reply = testing::exchange(port, "POST", "/api/sign", {}, std::string(64 * 1024, 'x'));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403);
}

}  // namespace
}  // namespace dokel::http
