#include "app/shutdown.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/signal_watcher.h"

#include "http/listener.h"
#include "http/server.h"
#include "smartlog/smartlog.h"
#include "support/http_test_client.h"
#include "support/log_capture.h"

namespace dokel::app {
namespace {

using namespace std::chrono_literals;

using testing::LogCapture;

// "level category message | technical" per record.
std::vector<std::string> lines(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& e : log.entries()) {
    out.push_back(e.Level + " " + e.Category + " " + e.UserMessage +
                  (e.Technical.empty() ? "" : " | " + e.Technical));
  }
  return out;
}

TEST(ShutdownFunctionTest, RequestOutlivingTheGraceIsLoggedBeforeStopped) {
  LogCapture log;
  auto entered = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto server = std::make_shared<http::Server>([entered, released](http::RequestContext& ctx) {
    entered->set_value();
    released.wait();
    http::writePlainText(ctx, 200, "late");
  });
  auto listener = http::Listener::listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  int port = listener->port();
  server->start(std::move(*listener));

  testing::TestConnection client(port);
  ASSERT_TRUE(client.send(testing::rawRequest(port, "GET", "/slow")));
  entered->get_future().wait();

  ShutdownFn shutdown = makeShutdownFunction(
      [server](std::chrono::milliseconds grace) { return server->shutdown(grace); }, 100ms);
  shutdown();
  EXPECT_EQ(lines(log),
            (std::vector<std::string>{
                "info startup Kapanış başlatıldı",
                "warning http Bağlantılar tamamlanamadan kapatıldı | graceful shutdown: 1 "
                "request(s) still running at the deadline",
                "info startup Durduruldu"}));

  release->set_value();
  EXPECT_TRUE(client.readReply());
  EXPECT_TRUE(server->shutdown(10s));  // the abandoned request has ended by now
}

TEST(ShutdownFunctionTest, BodyRunsOnceAndConcurrentCallersWaitForIt) {
  LogCapture log;
  std::atomic<int> stops = 0;
  auto stopEntered = std::make_shared<std::promise<void>>();
  std::promise<void> finishStop;
  std::shared_future<void> stopMayFinish = finishStop.get_future().share();
  ShutdownFn shutdown = makeShutdownFunction([&](std::chrono::milliseconds grace) -> Status {
    EXPECT_EQ(grace, kShutdownGrace);
    if (++stops == 1) {
      stopEntered->set_value();
      stopMayFinish.wait();
    }
    return {};
  });

  auto first = std::async(std::launch::async, shutdown);
  stopEntered->get_future().wait();
  // Callers arriving while the body runs return only after it has finished.
  std::vector<std::future<std::size_t>> others;
  for (int i = 0; i < 3; ++i) {
    others.push_back(std::async(std::launch::async, [&] {
      shutdown();
      return lines(log).size();
    }));
  }
  finishStop.set_value();
  first.get();
  for (auto& other : others) EXPECT_EQ(other.get(), 2u);
  shutdown();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(lines(log), (std::vector<std::string>{"info startup Kapanış başlatıldı",
                                                  "info startup Durduruldu"}));
}

TEST(ShutdownFunctionTest, StopThatThrowsIsLoggedAndCountsAsDone) {
  LogCapture log;
  int stops = 0;
  ShutdownFn shutdown = makeShutdownFunction([&](std::chrono::milliseconds) -> Status {
    ++stops;
    throw std::length_error("stop");
  });
  shutdown();  // returns: the caller (the tray, the signal watcher) never sees the exception
  shutdown();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(
      lines(log),
      (std::vector<std::string>{
          "info startup Kapanış başlatıldı",
          "error startup Kapanış beklenmeyen bir hatayla kesildi | err=St12length_error: stop",
          "info startup Durduruldu"}));
}

TEST(SignalWatcherTest, ProcessEndsWithExitCode0EvenWhenTheShutdownThrows) {
  LogCapture log;
  auto ended = std::make_shared<std::promise<int>>();
  startSignalWatcher(
      [](platform::TerminationRequest) { throw std::runtime_error("shutdown failed"); },
      [ended](int code) { ended->set_value(code); });
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_EQ(ended->get_future().get(), 0);
  EXPECT_EQ(lines(log),
            (std::vector<std::string>{"error startup Kapanış beklenmeyen bir hatayla kesildi | "
                                      "err=exception of type St13runtime_error"}));
}

}  // namespace
}  // namespace dokel::app
