// Clients that trickle their request in: a body must keep a least pace, and at the connection cap
// the slowest reader of a header or body gives way to a newcomer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/detail/receive_rate.h"
#include "http/server.h"
#include "support/http_test_client.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"

namespace dokel::http {
namespace {

using namespace std::chrono_literals;
using testing::TestConnection;
using testing::TestServer;

TEST(ReceiveRateTest, EachWindowMustBringItsBytes) {
  struct Wait {
    std::chrono::milliseconds waited;
    std::uint64_t bytes;
    bool kept;
  };
  const struct {
    const char* what;
    std::vector<Wait> waits;
  } cases[] = {
      {"enough within the window", {{1s, 5000, true}, {4s, 120, true}}},
      {"a window short of bytes", {{2s, 5000, true}, {3s, 119, false}}},
      {"one byte at a time", {{4s, 1, true}, {1s, 1, false}}},
      {"the next window starts afresh", {{5s, 5120, true}, {5s, 5119, false}}},
      {"a long wait ended by a burst", {{9s, 1 << 20, true}, {5s, 5120, true}}},
      {"a window judged mid-wait", {{6s, 0, false}, {4s, 6000, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    detail::ReceiveRate rate(5s, 5120);
    for (const auto& w : c.waits) EXPECT_EQ(rate.record(w.waited, w.bytes), w.kept);
  }
  detail::ReceiveRate rate(5s, 5120);
  rate.record(4s, 5000);
  EXPECT_EQ(rate.allowance(), 1s);
  rate.record(1s, 0);
  EXPECT_EQ(rate.allowance(), 5s);
}

// What a body-reading handler met: the bytes it read and how its reading ended.
struct BodyOutcome {
  std::mutex mu;
  std::condition_variable done;
  std::vector<std::string> endings;

  void add(std::string ending) {
    std::lock_guard lock(mu);
    endings.push_back(std::move(ending));
    done.notify_all();
  }
  std::vector<std::string> waitFor(std::size_t n) {
    std::unique_lock lock(mu);
    done.wait(lock, [&] { return endings.size() >= n; });
    return endings;
  }
};

Handler bodyReader(std::shared_ptr<BodyOutcome> outcome) {
  return [outcome](RequestContext& ctx) {
    char buf[64 * 1024];
    std::size_t total = 0;
    for (;;) {
      auto n = ctx.readBody(buf, sizeof buf);
      if (!n) {
        outcome->add(n.error().text());
        return;
      }
      if (*n == 0) break;
      total += *n;
    }
    outcome->add("read " + std::to_string(total));
    ctx.writeResponse(200, "ok");
  };
}

std::string postHeader(int port, std::size_t length) {
  return "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

TEST(BodyPaceTest, ATricklingBodyEndsItsConnectionWhileAWholeOneIsRead) {
  const testing::LogCapture log;
  auto outcome = std::make_shared<BodyOutcome>();
  Limits limits;
  limits.read = 20s;  // far beyond the pace's window
  limits.bodyRateWindow = 200ms;
  limits.minBodyBytesPerWindow = 1024;
  TestServer server(bodyReader(outcome), limits);

  TestConnection whole(server.port);
  ASSERT_TRUE(whole.send(postHeader(server.port, 256 * 1024) + std::string(256 * 1024, 'b')));
  auto reply = whole.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);

  TestConnection trickle(server.port);
  ASSERT_TRUE(trickle.send(postHeader(server.port, 100000) + "0123456789"));
  const auto endings = outcome->waitFor(2);
  EXPECT_EQ(endings[0], "read 262144");
  EXPECT_EQ(endings[1], "read body: i/o timeout");
  // Whatever the server still says, the connection then closes.
  (void)trickle.readReply();
  EXPECT_TRUE(trickle.waitForClose());
  bool logged = false;
  for (const auto& e : log.entries()) {
    logged = logged || e.UserMessage == "İstek gövdesi çok yavaş geliyor, bağlantı kapatıldı";
  }
  EXPECT_TRUE(logged);
}

// Counts the handlers that have begun reading their body.
struct Entered {
  std::mutex mu;
  std::condition_variable changed;
  int count = 0;
  void add() {
    std::lock_guard lock(mu);
    ++count;
    changed.notify_all();
  }
  // A safety bound only: a reader that never starts fails the test instead of hanging it.
  bool waitFor(int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 60s, [&] { return count >= n; });
  }
};

TEST(SlowReaderFloodTest, AtTheCapTheSlowestReaderGivesWayAndHealthKeepsAnswering) {
  // The readers' progress runs on a clock of the test's own; deadlines are far away.
  auto clock = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0);
  Limits limits;
  limits.maxConnections = 8;
  limits.readHeader = limits.read = std::chrono::hours(1);
  limits.bodyRateWindow = std::chrono::hours(1);
  limits.now = [clock] {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(*clock));
  };
  auto advance = [clock](std::chrono::steady_clock::duration by) { *clock += by.count(); };
  auto entered = std::make_shared<Entered>();
  TestServer server(
      [entered](RequestContext& ctx) {
        if (ctx.path() == "/api/health") return ctx.writeResponse(200, "ok");
        entered->add();
        char buf[1024];
        while (true) {
          auto n = ctx.readBody(buf, sizeof buf);
          if (!n || *n == 0) return;
        }
      },
      limits);

  std::vector<TestConnection> flood;
  int bodies = 0;
  auto slowBody = [&] {
    flood.emplace_back(server.port);
    ASSERT_TRUE(flood.back().send(postHeader(server.port, 1 << 20) + "x"));
    ASSERT_TRUE(entered->waitFor(++bodies)) << "a slow reader was turned away";
  };
  auto slowHeader = [&] {
    flood.emplace_back(server.port);
    ASSERT_TRUE(flood.back().send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" +
                                  std::to_string(server.port) + "\r\nX-Slow: "));
  };
  for (int i = 0; i < 4; ++i) slowBody();
  for (int i = 0; i < 4; ++i) slowHeader();

  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    advance(2s);
    auto health = testing::exchange(server.port, "GET", "/api/health");
    ASSERT_TRUE(health);
    ASSERT_EQ(health->status, 200) << health->body;
    // The flood goes on: a new slow reader takes the place that was made.
    if (round % 2 == 0) {
      slowBody();
    } else {
      slowHeader();
    }
  }
}

}  // namespace
}  // namespace dokel::http
