// "/api/events" over real sockets: the service's own set-up, and a server with short time limits.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/events_handler.h"
#include "app/start_server.h"
#include "events/event_hub.h"
#include "support/http_test_client.h"
#include "support/http_test_server.h"

namespace dokel::api {
namespace {

using namespace std::chrono_literals;
using testing::exchange;
using testing::rawRequest;
using testing::TestConnection;

const std::string kEditorOrigin = "http://localhost:4200";

// One ping as it travels in the chunked body.
const std::string kPingChunk = "8\r\n: ping\n\n\r\n";

std::string eventsRequest(int port) {
  return rawRequest(port, "GET", "/api/events", {"Origin: " + kEditorOrigin});
}

// Polls a condition that another thread makes true; false if it never does.
template <class Pred>
bool eventually(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(EventsServerTest, StreamOutlivesTheServersReadAndWriteTimeOuts) {
  auto hub = std::make_shared<events::EventHub>();
  StreamTiming timing;
  timing.pingInterval = 50ms;
  http::Limits limits;
  limits.read = 150ms;
  limits.write = 150ms;
  testing::TestServer s(eventsHandler(hub, timing), limits);
  TestConnection conn(s.port);
  ASSERT_TRUE(conn.send(eventsRequest(s.port)));
  ASSERT_TRUE(conn.waitFor("retry: 3000\n\n"));
  // Ten pings in a row take 500 ms: well past both limits, had they stayed in force.
  std::string tenPings;
  for (int i = 0; i < 10; ++i) tenPings += kPingChunk;
  EXPECT_TRUE(conn.waitFor(tenPings));
  hub->close();
  auto reply = conn.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(s.server.shutdown(5s));
}

TEST(EventsServerTest, AClientThatHalfClosesGivesItsSlotBack) {
  auto hub = std::make_shared<events::EventHub>();
  StreamTiming timing;
  timing.pingInterval = 1h;  // no write shows the client's end: only its input can
  timing.goneCheck = 20ms;
  testing::TestServer s(eventsHandler(hub, timing));
  TestConnection conn(s.port);
  ASSERT_TRUE(conn.send(rawRequest(s.port, "GET", "/api/events", {"Origin: " + kEditorOrigin})));
  ASSERT_TRUE(conn.waitFor("retry: 3000\n\n"));
  EXPECT_EQ(hub->subscriberCount(), 1u);
  // Bytes after the request (another request, or junk) come before the end of the input.
  ASSERT_TRUE(conn.send("GET /api/health HTTP/1.1\r\n"));
  conn.shutdownSend();
  EXPECT_TRUE(eventually([&] { return hub->subscriberCount() == 0; }));
  EXPECT_TRUE(s.server.shutdown(5s));
}

TEST(EventsServerTest, ServiceStreamsBehindTheGuardsAndShutsDownPromptlyWithOpenStreams) {
  state::Config config;
  config.Port = 0;
  config.AllowedOrigins = {kEditorOrigin};
  auto started = app::startServer(config, std::make_shared<app::Services>());
  ASSERT_TRUE(started) << started.error().text();
  ASSERT_NE(started->hub, nullptr);
  const int port = std::stoi(started->address.substr(started->address.find(':') + 1));
  const std::vector<std::string> fromEditor = {"Origin: " + kEditorOrigin};

  struct Refusal {
    const char* method;
    std::vector<std::string> headers;
    int status;
    const char* body;
  } refusals[] = {
      {"GET", {}, 403, "origin required\n"},
      {"GET", {"Origin: https://evil.example"}, 403, ""},  // the CORS layer's answer
      {"POST", fromEditor, 405, "method not allowed\n"},
      {"HEAD", fromEditor, 405, ""},  // no body in an answer to HEAD
  };
  for (const auto& r : refusals) {
    auto reply = exchange(port, r.method, "/api/events", r.headers);
    ASSERT_TRUE(reply) << r.method;
    EXPECT_EQ(reply->status, r.status) << r.method;
    EXPECT_EQ(reply->body, r.body) << r.method;
  }

  std::deque<TestConnection> streams;
  for (std::size_t i = 0; i < events::EventHub::kMaxSubscribers; ++i) {
    streams.emplace_back(port);
    ASSERT_TRUE(streams.back().send(eventsRequest(port)));
    ASSERT_TRUE(streams.back().waitFor("retry: 3000\n\n")) << i;
  }
  auto refused = exchange(port, "GET", "/api/events", fromEditor);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, "too many listeners\n");
  EXPECT_EQ(refused->header("Content-Type"), "text/plain; charset=utf-8");

  // A client that leaves while nothing is due gives its slot back (within a second).
  streams.front().close();
  streams.pop_front();
  ASSERT_TRUE(eventually([&] { return started->hub->subscriberCount() < 32; }));
  streams.emplace_back(port);
  ASSERT_TRUE(streams.back().send(eventsRequest(port)));
  ASSERT_TRUE(streams.back().waitFor("retry: 3000\n\n"));

  started->hub->publish({events::kCertificateRead, "akis", 1, {}, {}, "2027-03-01T08:15:00Z", 412});
  const std::string frame =
      "data: {\"type\":\"certificate_read\",\"vendorId\":\"akis\",\"slotId\":1,"
      "\"validTo\":\"2027-03-01T08:15:00Z\",\"daysLeft\":412}\n\n";
  for (auto& stream : streams) ASSERT_TRUE(stream.waitFor(frame));

  const auto begun = std::chrono::steady_clock::now();
  auto stopped = started->server->shutdown(5s);
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_TRUE(stopped) << stopped.error().text();
  EXPECT_LT(took, 2500ms);
  for (auto& stream : streams) {
    auto reply = stream.readReply();  // the whole chunked body, ended normally
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("Content-Type"), "text/event-stream");
    EXPECT_EQ(reply->header("Cache-Control"), "no-store");
    EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), kEditorOrigin);
    // Keep-alive comments come whenever the stream has been quiet long enough (a slow machine).
    std::string body = reply->body;
    for (auto at = body.find(": ping\n\n"); at != std::string::npos; at = body.find(": ping\n\n")) {
      body.erase(at, 8);
    }
    EXPECT_EQ(body, "retry: 3000\n\n" + frame);
  }
  EXPECT_EQ(started->hub->subscribe(), nullptr);
}

}  // namespace
}  // namespace dokel::api
