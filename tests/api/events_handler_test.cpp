#include "api/events_handler.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events/event_hub.h"
#include "http/routed.h"
#include "support/log_capture.h"

namespace dokel::api {
namespace {

using namespace std::chrono_literals;

// A request context whose stream the test watches from another thread: each chunk is recorded
// as it is written; writes can be held at a gate or made to fail, and the client can "leave".
class StreamContext final : public http::RequestContext {
 public:
  StreamContext(std::string method, std::map<std::string, std::string> requestHeaders)
      : method_(std::move(method)), headers_(std::move(requestHeaders)) {}

  // --- what the test controls ---
  std::atomic<bool> gone{false};
  std::atomic<bool> failWrites{false};
  void holdDataWrites() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void releaseWrites() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    changed_.notify_all();
  }

  // --- what the test reads ---
  // Waits (with a safety limit) until pred holds for the chunks written so far.
  bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& pred) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 20s, [&] { return pred(chunks_); });
  }
  bool waitForChunks(std::size_t n) {
    return waitUntil([n](const auto& chunks) { return chunks.size() >= n; });
  }
  bool waitUntilHeld() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 20s, [&] { return writerHeld_; });
  }
  std::vector<std::string> chunks() {
    std::lock_guard lock(mu_);
    return chunks_;
  }
  int status = 0;
  std::string body;  // of a complete response
  std::map<std::string, std::string> responseHeaders;
  bool readCleared = false, writeCleared = false;

  // --- RequestContext ---
  const std::string& method() const override { return method_; }
  const std::string& target() const override { return path_; }
  const std::string& path() const override { return path_; }
  std::optional<std::string> header(std::string_view name) const override {
    for (const auto& [key, value] : headers_) {
      if (::strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return value;
    }
    return std::nullopt;
  }
  std::optional<std::uint64_t> contentLength() const override { return 0; }
  Result<std::size_t> readBody(char*, std::size_t) override { return 0; }
  void setBodyLimit(std::uint64_t) override {}
  void setHeader(std::string_view name, std::string_view value) override {
    responseHeaders[std::string(name)] = std::string(value);
  }
  void writeResponse(int s, std::string_view b) override {
    started_ = true;
    status = s;
    body = std::string(b);
  }
  Status beginStream(int s) override {
    started_ = true;
    status = s;
    return {};
  }
  Status writeChunk(std::string_view data) override {
    std::unique_lock lock(mu_);
    if (held_ && data.starts_with("data: ")) {
      writerHeld_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
    }
    if (failWrites) return fail("write: broken pipe");
    chunks_.emplace_back(data);
    changed_.notify_all();
    return {};
  }
  bool responseStarted() const override { return started_; }
  void setReadDeadline(std::optional<http::SteadyTime> d) override { readCleared = !d; }
  void setWriteDeadline(std::optional<http::SteadyTime> d) override { writeCleared = !d; }
  bool clientGone() override { return gone; }

 private:
  std::string method_;
  std::string path_ = "/api/events";
  std::map<std::string, std::string> headers_;
  bool started_ = false;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> chunks_;
  bool held_ = false;
  bool writerHeld_ = false;
};

const std::map<std::string, std::string> kFromEditor = {{"Origin", "http://localhost:4200"}};

// A test clock that only moves when the test says so.
struct ManualClock {
  std::atomic<http::SteadyTime::rep> ticks{0};
  http::SteadyTime now() const { return http::SteadyTime(http::SteadyTime::duration(ticks)); }
  void set(std::chrono::steady_clock::duration since) { ticks = since.count(); }
};

// The handler on a thread of its own, as the server runs it. Ended (hub closed, writes let go)
// however the test leaves, so that a failed assertion does not hang the run.
struct RunningStream {
  RunningStream(http::Handler& handler, StreamContext& ctx, std::shared_ptr<events::EventHub> hub)
      : ctx(ctx), hub(std::move(hub)), thread([this, &handler, &ctx] {
          handler(ctx);
          done.set_value();
        }) {}
  ~RunningStream() {
    hub->close();
    ctx.releaseWrites();
    if (thread.joinable()) thread.join();
  }
  // True once the handler has returned (waits for it, within a safety limit).
  bool ended() { return finished.wait_for(20s) == std::future_status::ready; }

  StreamContext& ctx;
  std::shared_ptr<events::EventHub> hub;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread thread;
};

events::HelperEvent inserted(std::uint64_t slot) {
  return {events::kCardInserted, "akis", slot, "AKIS", {}, {}, std::nullopt};
}
std::string frameOf(std::uint64_t slot) {
  return "data: {\"type\":\"card_inserted\",\"vendorId\":\"akis\",\"slotId\":" +
         std::to_string(slot) + ",\"label\":\"AKIS\"}\n\n";
}

TEST(EventsHandlerTest, RefusesWithPlainTextBeforeSubscribing) {
  struct Case {
    const char* method;
    std::map<std::string, std::string> headers;
    bool hubClosed;
    int status;
    const char* body;
  } cases[] = {
      {"POST", kFromEditor, false, 405, "method not allowed\n"},
      {"HEAD", kFromEditor, false, 405, "method not allowed\n"},
      {"get", kFromEditor, false, 405, "method not allowed\n"},
      {"GET", {}, false, 403, "origin required\n"},
      {"GET", {{"Origin", ""}}, false, 403, "origin required\n"},
      {"GET", kFromEditor, true, 503, "too many listeners\n"},  // shutdown has begun
  };
  for (const auto& c : cases) {
    auto hub = std::make_shared<events::EventHub>();
    if (c.hubClosed) hub->close();
    auto handler = testing::routed("/api/events", "GET", eventsHandler(hub));
    StreamContext ctx(c.method, c.headers);
    handler(ctx);
    EXPECT_EQ(ctx.status, c.status) << c.method;
    EXPECT_EQ(ctx.body, c.body) << c.method;
    EXPECT_EQ(ctx.responseHeaders["Content-Type"], "text/plain; charset=utf-8");
    EXPECT_EQ(ctx.responseHeaders["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(hub->subscriberCount(), 0u);
  }
}

TEST(EventsHandlerTest, The33rdListenerIsRefusedUntilAStreamEnds) {
  auto hub = std::make_shared<events::EventHub>();
  std::vector<std::shared_ptr<events::EventQueue>> others;
  for (int i = 0; i < 32; ++i) others.push_back(hub->subscribe());
  auto handler = eventsHandler(hub);
  StreamContext refused("GET", kFromEditor);
  handler(refused);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "too many listeners\n");

  hub->unsubscribe(others.back());
  StreamContext accepted("GET", kFromEditor);
  {
    RunningStream stream(handler, accepted, hub);
    ASSERT_TRUE(accepted.waitForChunks(1));
    EXPECT_EQ(accepted.status, 200);
    hub->close();
  }
}

TEST(EventsHandlerTest, PingsKeepTheirPaceWhateverEventsAreSent) {
  auto hub = std::make_shared<events::EventHub>();
  ManualClock clock;
  StreamTiming timing;  // the service's 25 s ping interval, on a clock the test moves
  timing.goneCheck = 2ms;
  timing.now = [&clock] { return clock.now(); };
  auto handler = eventsHandler(hub, timing);
  StreamContext ctx("GET", kFromEditor);
  RunningStream stream(handler, ctx, hub);

  ASSERT_TRUE(ctx.waitForChunks(1));
  EXPECT_EQ(ctx.status, 200);
  EXPECT_EQ(ctx.responseHeaders["Content-Type"], "text/event-stream");
  EXPECT_EQ(ctx.responseHeaders["Cache-Control"], "no-store");
  EXPECT_TRUE(ctx.readCleared);
  EXPECT_TRUE(ctx.writeCleared);

  // An event at 0 s: once it is out, the stream loop (and its ticker) has started.
  hub->publish(inserted(0));
  ASSERT_TRUE(ctx.waitForChunks(2));
  clock.set(10s);
  hub->publish(inserted(1));
  ASSERT_TRUE(ctx.waitForChunks(3));
  clock.set(24s);
  hub->publish(inserted(2));
  ASSERT_TRUE(ctx.waitForChunks(4));
  // 25 s after the stream began, not 25 s after the last event.
  clock.set(25s);
  ASSERT_TRUE(ctx.waitForChunks(5));
  clock.set(50s);
  ASSERT_TRUE(ctx.waitForChunks(6));
  // A stall of several intervals yields one ping, then the old pace goes on.
  clock.set(130s);
  ASSERT_TRUE(ctx.waitForChunks(7));
  hub->publish(inserted(3));
  ASSERT_TRUE(ctx.waitForChunks(8));
  clock.set(150s);
  ASSERT_TRUE(ctx.waitForChunks(9));

  EXPECT_EQ(ctx.chunks(), (std::vector<std::string>{"retry: 3000\n\n", frameOf(0), frameOf(1),
                                                    frameOf(2), ": ping\n\n", ": ping\n\n",
                                                    ": ping\n\n", frameOf(3), ": ping\n\n"}));
  hub->close();
}

TEST(EventsHandlerTest, StalledStreamLosesOnlyItsOwnEventsPast16) {
  auto hub = std::make_shared<events::EventHub>();
  auto handler = eventsHandler(hub);
  StreamContext stalled("GET", kFromEditor), healthy("GET", kFromEditor);
  RunningStream a(handler, stalled, hub), b(handler, healthy, hub);
  ASSERT_TRUE(stalled.waitForChunks(1));
  ASSERT_TRUE(healthy.waitForChunks(1));

  stalled.holdDataWrites();
  hub->publish(inserted(1));
  ASSERT_TRUE(stalled.waitUntilHeld());  // event 1 is taken, its write hangs
  ASSERT_TRUE(healthy.waitForChunks(2));
  for (std::uint64_t n = 2; n <= 20; ++n) {
    hub->publish(inserted(n));
    ASSERT_TRUE(healthy.waitForChunks(n + 1));  // a reader that keeps up
  }
  stalled.releaseWrites();
  ASSERT_TRUE(stalled.waitForChunks(18));
  hub->close();
  a.thread.join();
  b.thread.join();

  std::vector<std::string> all{"retry: 3000\n\n"}, first17{"retry: 3000\n\n"};
  for (std::uint64_t n = 1; n <= 20; ++n) all.push_back(frameOf(n));
  for (std::uint64_t n = 1; n <= 17; ++n) first17.push_back(frameOf(n));
  EXPECT_EQ(healthy.chunks(), all);
  EXPECT_EQ(stalled.chunks(), first17);
}

TEST(EventsHandlerTest, StreamEndsAndFreesItsSlotWhenTheClientLeavesOrAWriteFails) {
  struct Case {
    const char* name;
    bool leave;     // the client goes away while nothing is due
    bool failNext;  // the next write fails
  } cases[] = {{"client gone", true, false}, {"write fails", false, true}};
  for (const auto& c : cases) {
    auto hub = std::make_shared<events::EventHub>();
    StreamTiming timing;
    timing.goneCheck = 5ms;
    auto handler = eventsHandler(hub, timing);
    StreamContext ctx("GET", kFromEditor);
    RunningStream stream(handler, ctx, hub);
    ASSERT_TRUE(ctx.waitForChunks(1)) << c.name;
    ASSERT_EQ(hub->subscriberCount(), 1u);
    if (c.leave) ctx.gone = true;
    if (c.failNext) {
      ctx.failWrites = true;
      hub->publish(inserted(1));
    }
    ASSERT_TRUE(stream.ended()) << c.name;
    EXPECT_EQ(hub->subscriberCount(), 0u) << c.name;
    EXPECT_NE(hub->subscribe(), nullptr) << c.name;
  }
}

TEST(EventsHandlerTest, KeepStreamOpenWarnsForEachDeadlineItCannotClear) {
  testing::LogCapture log;
  bool writeTried = false;
  keepStreamOpen({[]() -> Status { return fail("read deadline: not supported"); },
                  [&]() -> Status {
                    writeTried = true;
                    return fail("write deadline: not supported");
                  }});
  EXPECT_TRUE(writeTried);
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Level, "warning");
  EXPECT_EQ(entries[0].Category, "http");
  EXPECT_EQ(entries[0].UserMessage, "olay akışı okuma zaman aşımı kaldırılamadı");
  EXPECT_EQ(entries[0].Technical, "read deadline: not supported");
  EXPECT_EQ(entries[1].UserMessage, "olay akışı yazma zaman aşımı kaldırılamadı");
  EXPECT_EQ(entries[1].Technical, "write deadline: not supported");

  keepStreamOpen({[]() -> Status { return {}; }, []() -> Status { return {}; }});
  EXPECT_EQ(log.entries().size(), 2u);
}

}  // namespace
}  // namespace dokel::api
