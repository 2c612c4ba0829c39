// The server under connection floods: a cap on open connections with idle ones closed first, and
// an accept loop that outlives running out of descriptors.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/server.h"
#include "platform/descriptor_limit.h"
#include "smartlog/smartlog.h"
#include "support/http_test_client.h"
#include "support/http_test_server.h"
#include "support/open_descriptors.h"

namespace dokel::http {
namespace {

using testing::TestConnection;
using testing::TestServer;

std::string keepAliveGet(int port, std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\n\r\n";
}

Handler okHandler() {
  return [](RequestContext& ctx) { ctx.writeResponse(200, "ok"); };
}

// Far beyond any wait these tests have, so that a fault fails a test instead of holding it.
constexpr std::chrono::seconds kSafety{30};

// Counts the requests that have reached the handler and holds them until released.
class Gate {
 public:
  void enter() {
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool waitForEntered(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kSafety, [&] { return entered_ >= n; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

TEST(ConnectionCapTest, IdleConnectionsMakeRoomAndBusyOnesTurnTheNewcomerAway) {
  auto gate = std::make_shared<Gate>();
  Limits limits;
  limits.maxConnections = 2;
  TestServer server(
      [gate](RequestContext& ctx) {
        if (ctx.path() == "/block") gate->enter();
        ctx.writeResponse(200, "ok");
      },
      limits);
  // A failed assertion must not leave handlers held when the server is destroyed.
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.open(); }
  } openAtEnd{*gate};

  // Two kept-alive connections, idle after their first answer.
  TestConnection oldest(server.port), second(server.port);
  for (TestConnection* c : {&oldest, &second}) {
    ASSERT_TRUE(c->send(keepAliveGet(server.port, "/")));
    auto reply = c->readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  // The client has its answer a moment before the server counts the connection idle.
  ASSERT_TRUE(server.server.waitForIdleConnections(2, kSafety));

  // A third is served; the oldest idle one was closed to make room for it.
  TestConnection third(server.port);
  ASSERT_TRUE(third.send(keepAliveGet(server.port, "/block")));
  EXPECT_TRUE(oldest.waitForClose());
  ASSERT_TRUE(second.send(keepAliveGet(server.port, "/block")));
  ASSERT_TRUE(gate->waitForEntered(2));

  // Both open connections are inside a handler: a newcomer gets a short 503.
  TestConnection newcomer(server.port);
  auto refused = newcomer.readReply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);

  gate->open();
  for (TestConnection* c : {&second, &third}) {
    auto reply = c->readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
}

// Records the messages the process logger receives and lets a test wait for one.
class LogWatch : public smartlog::LogWriter {
 public:
  void write(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    changed_.notify_all();
  }
  void close() override {}
  // Waits until a line holds one of the texts; returns that line.
  std::string waitForAny(const std::vector<std::string>& texts) {
    std::unique_lock lock(mu_);
    std::string found;
    changed_.wait(lock, [&] {
      for (const auto& line : lines_) {
        for (const auto& text : texts) {
          if (line.find(text) != std::string::npos) {
            found = line;
            return true;
          }
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A connection kept alive between requests holds its socket and nothing else: the waits of all
// connections go through one context the server shares among them.
TEST(IdleConnectionCostTest, AKeptAliveConnectionHoldsOneDescriptorOfTheServer) {
  if (!testing::openDescriptorCount()) GTEST_SKIP() << "no count of open descriptors here";
  TestServer server(okHandler());
  // One connection first, so that whatever the server opens once is open before counting.
  std::vector<TestConnection> clients;
  auto openIdle = [&] {
    TestConnection& client = clients.emplace_back(server.port);
    ASSERT_TRUE(client.send(keepAliveGet(server.port, "/")));
    auto reply = client.readReply();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
  };
  openIdle();
  ASSERT_TRUE(server.server.waitForIdleConnections(1, kSafety));
  const std::size_t before = *testing::openDescriptorCount();
  constexpr std::size_t kIdle = 8;
  for (std::size_t i = 0; i < kIdle; ++i) openIdle();
  ASSERT_TRUE(server.server.waitForIdleConnections(kIdle + 1, kSafety));
  const std::size_t added = *testing::openDescriptorCount() - before;
  // Each connection adds the test's own client socket and whatever the server holds for it.
  const std::size_t perConnection = added / kIdle - 1;
  std::printf("descriptors of the server per idle connection: %zu\n", perConnection);
  EXPECT_EQ(added, kIdle * 2);
}

TEST(DescriptorExhaustionTest, ServerServesAgainOnceDescriptorsAreFree) {
  auto before = platform::descriptorLimit();
  if (!before) GTEST_SKIP() << "this system has no per-process descriptor limit to run out of";
  auto watchOwner = std::make_unique<LogWatch>();
  LogWatch* watch = watchOwner.get();
  smartlog::RingBuffer ring(50);
  smartlog::setProcessLogger(std::make_shared<smartlog::SmartLogger>(&ring, std::move(watchOwner)));
  // Whatever way the test ends, the logger and the limit are put back.
  struct Restore {
    std::size_t limit;
    ~Restore() {
      smartlog::resetProcessLogger();
      platform::setDescriptorLimit(limit);
    }
  } restore{*before};

  TestServer server(okHandler());
  ASSERT_TRUE(platform::setDescriptorLimit(128));
  // Fill every descriptor the process may have, then free one: the client's socket takes it,
  // which leaves none for the server's accept.
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::vector<std::unique_ptr<std::FILE, FileCloser>> filler;
  for (;;) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) break;
    filler.emplace_back(file);
  }
  ASSERT_GE(filler.size(), 1u);
  filler.pop_back();
  TestConnection client(server.port);
  ASSERT_TRUE(client.connected());
  // The accept loop has met the shortage (or, before the mend, died of it).
  const std::string line = watch->waitForAny(
      {"Bağlantı kabul edilemedi", "Bağlantı kabul döngüsü beklenmeyen hatayla durdu"});
  EXPECT_NE(line.find("Bağlantı kabul edilemedi"), std::string::npos) << line;

  filler.clear();
  client.close();
  ASSERT_TRUE(platform::setDescriptorLimit(*before));
  auto reply = testing::exchange(server.port, "GET", "/api/health");
  ASSERT_TRUE(reply) << "the server no longer answers";
  EXPECT_EQ(reply->status, 200);
}

}  // namespace
}  // namespace dokel::http
