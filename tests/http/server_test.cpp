#include "http/server.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "http/cors_middleware.h"
#include "http/field_limits.h"
#include "http/listener.h"
#include "http/router.h"
#include "platform/system_family.h"
#include "support/http_test_client.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"

namespace dokel::http {
namespace {

using namespace std::chrono_literals;
using testing::exchange;
using testing::LogCapture;
using testing::rawRequest;
using testing::TestConnection;
using testing::TestServer;

// A gate a handler waits at until the test opens it; shared so that a handler still running
// after the test has ended never touches freed memory.
struct HandlerGate {
  std::promise<void> entered;
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

void answerOk(RequestContext& ctx) {
  writePlainText(ctx, 200, "ok");
}

std::string keepAliveRequest(int port, std::string_view method, std::string_view path,
                             std::string_view body = {}) {
  std::string text = std::string(method) + " " + std::string(path) +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + std::string(body);
}

// Reads the whole body (up to the limit the handler set) and answers with it, or with the error.
void echoBody(RequestContext& ctx) {
  std::string body;
  char buf[7];  // small on purpose: many reads per body
  for (;;) {
    auto got = ctx.readBody(buf, sizeof buf);
    if (!got) {
      writePlainText(ctx, got.error().has<BodyTooLarge>() ? 413 : 400, got.error().text());
      return;
    }
    if (*got == 0) break;
    body.append(buf, *got);
  }
  writePlainText(ctx, 200, body);
}

TEST(ListenerTest, ReportsBoundAddressAndRefusesAPortInUse) {
  auto first = Listener::listen("127.0.0.1", 0);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_GT(first->port(), 0);
  EXPECT_EQ(first->address(), "127.0.0.1:" + std::to_string(first->port()));

  auto second = Listener::listen("127.0.0.1", first->port());
  ASSERT_FALSE(second.has_value());
  // Windows' own wording of WSAEADDRINUSE (Wine has none and gives the number).
  const std::string inUse =
      platform::runningOnWindows()
          ? boost::system::error_code(boost::asio::error::address_in_use).message()
          : "Address already in use";
  EXPECT_EQ(second.error().text(),
            "listen 127.0.0.1:" + std::to_string(first->port()) + ": " + inUse);
}

TEST(ServerTest, KeepAliveCarriesRequestsAndDropsBodiesTheHandlerIgnored) {
  TestServer s([](RequestContext& ctx) {
    if (ctx.path() == "/echo") return echoBody(ctx);
    writePlainText(ctx, 200, ctx.method() + " " + ctx.path());
  });
  TestConnection conn(s.port);
  ASSERT_TRUE(conn.send(keepAliveRequest(s.port, "POST", "/ignored", std::string(1000, 'x'))));
  auto first = conn.readReply();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "POST /ignored\n");
  EXPECT_FALSE(first->header("Connection").has_value());

  ASSERT_TRUE(conn.send(keepAliveRequest(s.port, "HEAD", "/head")));
  auto head = conn.readReply(/*headRequest=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), "11");  // "HEAD /head\n", never sent

  ASSERT_TRUE(conn.send(keepAliveRequest(s.port, "POST", "/echo", "abc")));
  auto third = conn.readReply();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body, "abc\n");
}

TEST(ServerTest, BlockedHandlerDoesNotDelayOtherRequests) {
  auto gate = std::make_shared<HandlerGate>();
  TestServer s([gate](RequestContext& ctx) {
    if (ctx.path() == "/block") {
      gate->entered.set_value();
      gate->opened.wait();
    }
    answerOk(ctx);
  });
  TestConnection blocked(s.port);
  ASSERT_TRUE(blocked.send(rawRequest(s.port, "GET", "/block")));
  gate->entered.get_future().wait();

  auto health = exchange(s.port, "GET", "/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  gate->open.set_value();
  auto late = blocked.readReply();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 200);
}

TEST(ServerTest, SlowHeadersAreCutAtTheReadHeaderLimitWhileOthersAreServed) {
  Limits limits;
  limits.readHeader = 300ms;
  TestServer s(answerOk, limits);
  TestConnection slow(s.port);
  ASSERT_TRUE(slow.send("GET /api/health HTTP/1.1\r\nHo"));

  auto other = exchange(s.port, "GET", "/api/health");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);

  // The other limits are at their defaults (30 s and more): only the header limit can close it.
  EXPECT_TRUE(slow.waitForClose());
}

TEST(ServerTest, KeptAliveConnectionClosesAfterTheIdleLimit) {
  Limits limits;
  limits.idle = 200ms;
  TestServer s(answerOk, limits);
  TestConnection conn(s.port);
  ASSERT_TRUE(conn.send(keepAliveRequest(s.port, "GET", "/")));
  ASSERT_TRUE(conn.readReply());
  EXPECT_TRUE(conn.waitForClose());
}

TEST(ServerTest, ReadLimitCoversTheBody) {
  Limits limits;
  limits.read = 300ms;
  TestServer s(echoBody, limits);
  TestConnection conn(s.port);
  // Five of the ten announced bytes, then silence.
  ASSERT_TRUE(conn.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabcde"));
  auto reply = conn.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, "read body: i/o timeout\n");
  EXPECT_EQ(reply->header("Connection"), "close");
}

TEST(ServerTest, HandlerMovedDeadlinesAreEnforced) {
  TestServer s([](RequestContext& ctx) {
    auto past = std::chrono::steady_clock::now() - 1ms;
    if (ctx.path() == "/read-late") {
      ctx.setReadDeadline(past);
      return echoBody(ctx);
    }
    ctx.setWriteDeadline(past);
    answerOk(ctx);
  });
  // Headers only: the body would come later, but the deadline has already passed.
  TestConnection readLate(s.port);
  ASSERT_TRUE(readLate.send("POST /read-late HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\n"));
  auto readReply = readLate.readReply();
  ASSERT_TRUE(readReply);
  EXPECT_EQ(readReply->body, "read body: i/o timeout\n");

  TestConnection writeLate(s.port);
  ASSERT_TRUE(writeLate.send(rawRequest(s.port, "GET", "/write-late")));
  EXPECT_TRUE(writeLate.waitForClose());  // not a byte of the response

  // A cleared deadline means no limit.
  TestServer cleared(
      [](RequestContext& ctx) {
        ctx.setWriteDeadline(std::nullopt);
        answerOk(ctx);
      },
      Limits{.readHeader = 5s, .read = 30s, .write = 0ms, .idle = 120s});
  auto reply = exchange(cleared.port, "GET", "/");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST(ServerTest, BodyLimit) {
  TestServer s([](RequestContext& ctx) {
    ctx.setBodyLimit(10);
    echoBody(ctx);
  });
  auto chunked = [](std::vector<std::string> pieces) {
    std::string text;
    for (const auto& p : pieces) {
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", p.size());
      text += size + p + "\r\n";
    }
    return text + "0\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"length at the limit", "Content-Length: 10\r\n", "0123456789", 200, "0123456789\n"},
      {"length over the limit", "Content-Length: 11\r\n", "0123456789A", 413,
       "request body too large\n"},
      {"chunked at the limit", "Transfer-Encoding: chunked\r\n", chunked({"0123", "456789"}), 200,
       "0123456789\n"},
      {"chunked in capitals, empty list elements", "Transfer-Encoding: , Chunked\r\n",
       chunked({"abc"}), 200, "abc\n"},
      {"chunked over the limit", "Transfer-Encoding: chunked\r\n", chunked({"0123", "456789", "A"}),
       413, "request body too large\n"},
  };
  for (const auto& c : cases) {
    TestConnection conn(s.port);
    ASSERT_TRUE(conn.send("POST /echo HTTP/1.1\r\nHost: x\r\n" + c.headers + "\r\n" + c.body));
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->body, c.reply) << c.name;
  }
}

TEST(ServerTest, ExpectContinueIsAnsweredWhenTheHandlerReads) {
  TestServer s(echoBody);
  TestConnection conn(s.port);
  ASSERT_TRUE(conn.send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
  auto interim = conn.readReply(false, /*keepInterim=*/true);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(conn.send("xyz"));
  auto reply = conn.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "xyz\n");
}

TEST(ServerTest, StreamedChunksReachTheClientBeforeTheHandlerEnds) {
  auto gate = std::make_shared<HandlerGate>();
  TestServer s([gate](RequestContext& ctx) {
    ctx.setHeader("Content-Type", "text/event-stream");
    ASSERT_TRUE(ctx.beginStream(200));
    ASSERT_TRUE(ctx.writeChunk("first;"));
    gate->opened.wait();
    ASSERT_TRUE(ctx.writeChunk("second"));
  });
  TestConnection conn(s.port);
  ASSERT_TRUE(conn.send(rawRequest(s.port, "GET", "/events")));
  ASSERT_TRUE(conn.waitFor("first;"));  // flushed while the handler still waits
  gate->open.set_value();
  auto reply = conn.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(reply->header("Content-Type"), "text/event-stream");
  EXPECT_EQ(reply->body, "first;second");
}

TEST(ServerTest, ClientGoneIsSeenWithoutBlocking) {
  auto gate = std::make_shared<HandlerGate>();
  auto seen = std::make_shared<std::promise<std::pair<bool, bool>>>();
  TestServer s([gate, seen](RequestContext& ctx) {
    bool whileConnected = ctx.clientGone();
    gate->entered.set_value();
    gate->opened.wait();
    // The client's close travels through the loopback on its own; look until it has arrived.
    bool afterClose = false;
    for (int i = 0; i < 2000 && !afterClose; ++i) {
      afterClose = ctx.clientGone();
      if (!afterClose) std::this_thread::sleep_for(1ms);
    }
    seen->set_value({whileConnected, afterClose});
  });
  TestConnection conn(s.port);
  ASSERT_TRUE(conn.send(rawRequest(s.port, "GET", "/batch")));
  gate->entered.get_future().wait();
  conn.close();
  gate->open.set_value();
  auto [whileConnected, afterClose] = seen->get_future().get();
  EXPECT_FALSE(whileConnected);
  EXPECT_TRUE(afterClose);
}

TEST(ServerTest, MalformedRequestsGet400) {
  TestServer s(answerOk);
  for (std::string raw :
       {"NOT HTTP AT ALL\r\n\r\n", "GET /x HTTP/1.1\r\n\r\n" /* no Host */,
        "GET x HTTP/1.1\r\nHost: a\r\n\r\n", "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n"}) {
    TestConnection conn(s.port);
    ASSERT_TRUE(conn.send(raw));
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << raw;
    EXPECT_EQ(reply->status, 400) << raw;
  }
}

// Log records of one category and message.
std::vector<smartlog::Entry> logged(const LogCapture& log, std::string_view message) {
  std::vector<smartlog::Entry> out;
  for (const auto& e : log.entries()) {
    if (e.Category == "http" && e.UserMessage == message) out.push_back(e);
  }
  return out;
}

bool stillServes(int port) {
  auto health = exchange(port, "GET", "/api/health");
  return health && health->status == 200;
}

TEST(ServerTest, OversizedHeaderFieldsAre431AndTheServerKeepsServing) {
  LogCapture log;
  const std::string huge(70'000, 'a');
  // The field line limit counts "Name: value".
  const std::string atLimit = "X-Fill: " + std::string(kMaxHeaderFieldBytes - 8, 'b');
  TestServer s(corsMiddleware({"https://editor.example"})(answerOk));
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"long name", rawRequest(s.port, "GET", "/api/health", {"X" + huge + ": v"}), 431},
      {"long value", rawRequest(s.port, "GET", "/api/health", {"X-Long: " + huge}), 431},
      {"browser preflight",
       rawRequest(s.port, "OPTIONS", "/api/sign",
                  {"Origin: https://other.example", "Access-Control-Request-Method: POST",
                   "Access-Control-Request-Headers: " + huge}),
       431},
      {"one byte over", rawRequest(s.port, "GET", "/", {atLimit + "b"}), 431},
      {"at the limit", rawRequest(s.port, "GET", "/", {atLimit}), 200},
      {"line without a colon", rawRequest(s.port, "GET", "/", {huge}), 431},
  };
  for (const auto& c : cases) {
    const std::size_t refusalsBefore = logged(log, "HTTP isteği reddedildi").size();
    TestConnection conn(s.port);
    ASSERT_TRUE(conn.send(c.request)) << c.name;
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_TRUE(stillServes(s.port)) << c.name;
    auto refusals = logged(log, "HTTP isteği reddedildi");
    ASSERT_EQ(refusals.size(), refusalsBefore + (c.status == 431 ? 1 : 0)) << c.name;
    if (c.status != 431) continue;
    EXPECT_EQ(reply->body, "431 Request Header Fields Too Large\n") << c.name;
    EXPECT_EQ(reply->header("Connection"), "close") << c.name;
    const auto& entry = refusals.back();
    EXPECT_EQ(entry.Level, "warning");
    EXPECT_NE(entry.Technical.find("status=431 err=header field over 16384 bytes"),
              std::string::npos)
        << entry.Technical;
    EXPECT_EQ(entry.Technical.find("aaaa"), std::string::npos) << c.name;
  }
}

TEST(ServerTest, HandlerFailuresCostTheRequestNotTheServer) {
  LogCapture log;
  TestServer s([](RequestContext& ctx) {
    if (ctx.path() == "/throw") throw std::runtime_error("echo of body bytes: PIN 1234");
    if (ctx.path() == "/long-header") {
      ctx.setHeader("X-Echo", std::string(70'000, 'h'));
      return answerOk(ctx);
    }
    if (ctx.path() == "/throw-mid-stream") {
      ASSERT_TRUE(ctx.writeChunk("partial;"));
      throw std::length_error("late");
    }
    answerOk(ctx);
  });
  struct Case {
    const char* path;
    std::optional<int> status;  // nullopt: the connection is cut
    const char* logMessage;
    bool closes;  // the body's state is unknown after a throw
  } cases[] = {
      {"/throw", 500, "İstek işlenirken beklenmeyen hata", true},
      {"/long-header", 500, "Yanıt başlığı çok uzun", false},
      {"/throw-mid-stream", std::nullopt, "İstek işlenirken beklenmeyen hata", true},
  };
  for (const auto& c : cases) {
    const std::size_t before = logged(log, c.logMessage).size();
    TestConnection conn(s.port);
    ASSERT_TRUE(conn.send(keepAliveRequest(s.port, "GET", c.path)));
    auto reply = conn.readReply();
    if (c.status) {
      ASSERT_TRUE(reply) << c.path;
      EXPECT_EQ(reply->status, *c.status) << c.path;
      EXPECT_EQ(reply->body, "500 Internal Server Error\n") << c.path;
      EXPECT_EQ(reply->header("Connection") == "close", c.closes) << c.path;
      EXPECT_FALSE(reply->header("X-Echo").has_value()) << c.path;
    } else {
      EXPECT_FALSE(reply) << c.path;  // the stream ends without its last chunk
    }
    EXPECT_TRUE(stillServes(s.port)) << c.path;
    auto entries = logged(log, c.logMessage);
    ASSERT_EQ(entries.size(), before + 1) << c.path;
    EXPECT_EQ(entries.back().Level, "error");
  }
  // What a thrown message says may come from the request; only its type reaches the log.
  for (const auto& e : log.entries()) {
    EXPECT_EQ(e.Technical.find("PIN"), std::string::npos) << e.Technical;
  }
  EXPECT_NE(logged(log, "İstek işlenirken beklenmeyen hata")
                .back()
                .Technical.find("err=St12length_error: late"),
            std::string::npos);
}

TEST(ServerTest, OversizedTrailerFailsTheBodyReadOnly) {
  LogCapture log;
  TestServer s(echoBody);
  TestConnection conn(s.port);
  ASSERT_TRUE(
      conn.send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3\r\nabc\r\n0\r\nX-Trailer: " +
                std::string(70'000, 't') + "\r\n\r\n"));
  auto reply = conn.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, "read body: malformed body\n");
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_TRUE(stillServes(s.port));
  EXPECT_EQ(logged(log, "İstek gövdesi okunamadı").size(), 1u);
}

TEST(ServerTest, TransferEncodingOtherThanAFinalChunkedIsRefusedAndClosed) {
  auto served = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  TestServer s([served](RequestContext& ctx) {
    {
      std::lock_guard lock(served->first);
      served->second.push_back(ctx.path());
    }
    answerOk(ctx);
  });
  // Bytes that the parser would take for a second request if it framed the body by length.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    int status;
  } cases[] = {
      {"gzip", "Transfer-Encoding: gzip\r\n", 400},
      {"gzip, then a length", "Transfer-Encoding: gzip\r\nContent-Length: 0\r\n", 400},
      {"a length, then gzip", "Content-Length: 0\r\nTransfer-Encoding: gzip\r\n", 400},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", 400},
      {"identity", "Transfer-Encoding: identity\r\n", 400},
      {"unknown coding", "Transfer-Encoding: x-custom\r\n", 400},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", 400},
      {"chunked with a parameter", "Transfer-Encoding: chunked;x=1\r\n", 400},
      {"empty", "Transfer-Encoding: \r\n", 400},
      {"chunked and a length", "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n", 400},
      {"gzip before chunked", "Transfer-Encoding: gzip, chunked\r\n", 501},
      {"gzip and chunked in two fields",
       "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
  };
  for (const auto& c : cases) {
    TestConnection conn(s.port);
    ASSERT_TRUE(conn.send("POST /first HTTP/1.1\r\nHost: x\r\n" + c.head + "\r\n" + smuggled))
        << c.name;
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->header("Connection"), "close") << c.name;
    EXPECT_TRUE(conn.waitForClose()) << c.name;  // no second response
  }
  // HTTP/1.0 knows no transfer codings: framing by one is faulty whatever it says.
  TestConnection old(s.port);
  ASSERT_TRUE(
      old.send("POST /first HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + smuggled));
  auto reply = old.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_TRUE(old.waitForClose());

  std::lock_guard lock(served->first);
  EXPECT_TRUE(served->second.empty()) << served->second.front();
}

TEST(ServerShutdownTest, ClosesListenerAndIdleConnectionsAndRunsHooks) {
  TestServer s(answerOk);
  std::atomic<int> hookRuns = 0;
  // A hook that throws neither stops the shutdown nor the hooks after it.
  s.server.registerOnShutdown([] { throw std::runtime_error("hook failed"); });
  s.server.registerOnShutdown([&] { ++hookRuns; });
  TestConnection idle(s.port);
  ASSERT_TRUE(idle.send(keepAliveRequest(s.port, "GET", "/")));
  ASSERT_TRUE(idle.readReply());
  TestConnection fresh(s.port);  // connected, nothing sent yet

  ASSERT_TRUE(s.server.shutdown(5s));
  EXPECT_EQ(hookRuns, 1);
  EXPECT_TRUE(idle.waitForClose());
  EXPECT_TRUE(fresh.waitForClose());
  EXPECT_FALSE(TestConnection(s.port).connected());

  ASSERT_TRUE(s.server.shutdown(5s));  // again: nothing left, hooks not run twice
  EXPECT_EQ(hookRuns, 1);
  // Registered after shutdown began: runs at once, and its exception stays inside.
  s.server.registerOnShutdown([] { throw std::runtime_error("late hook failed"); });
}

TEST(ServerShutdownTest, RequestStillRunningAfterTheGraceIsAnError) {
  auto gate = std::make_shared<HandlerGate>();
  TestServer s([gate](RequestContext& ctx) {
    gate->entered.set_value();
    gate->opened.wait();
    answerOk(ctx);
  });
  TestConnection conn(s.port);
  ASSERT_TRUE(conn.send(keepAliveRequest(s.port, "GET", "/slow")));
  gate->entered.get_future().wait();

  auto stopped = s.server.shutdown(100ms);
  ASSERT_FALSE(stopped.has_value());
  ASSERT_TRUE(stopped.error().has<RequestsStillRunning>());
  EXPECT_EQ(stopped.error().find<RequestsStillRunning>()->count, 1u);
  EXPECT_EQ(stopped.error().text(),
            "graceful shutdown: 1 request(s) still running at the deadline");

  // The request still completes, and its connection then closes.
  gate->open.set_value();
  auto reply = conn.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_TRUE(s.server.shutdown(10s));
}

// Whoever shut a server down or destroyed it may free what its handler uses at once, or end the
// process: no connection thread may still hold the server's state (and so the handler) by then.
TEST(ServerShutdownTest, NoConnectionThreadOutlivesShutdownOrTheServer) {
  for (const bool graceful : {true, false}) {
    for (int round = 0; round < 20; ++round) {
      auto token = std::make_shared<int>(round);
      std::weak_ptr<int> watch = token;
      {
        TestServer s([token = std::move(token)](RequestContext& ctx) { answerOk(ctx); });
        TestConnection conn(s.port);
        ASSERT_TRUE(conn.send(keepAliveRequest(s.port, "GET", "/")));
        ASSERT_TRUE(conn.readReply());
        if (graceful) {
          ASSERT_TRUE(s.server.shutdown(10s));
        }
      }
      EXPECT_TRUE(watch.expired()) << (graceful ? "after shutdown, " : "") << "round " << round;
    }
  }
}

}  // namespace
}  // namespace dokel::http
