#include "api/events_handler.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "events/event_json.h"
#include "smartlog/smartlog.h"

namespace dokel::api {
namespace {

constexpr std::string_view kRetryPreamble = "retry: 3000\n\n";
constexpr std::string_view kPing = ": ping\n\n";

// Gives the subscriber slot back however the stream ends.
class Subscription {
 public:
  Subscription(std::shared_ptr<events::EventHub> hub, std::shared_ptr<events::EventQueue> queue)
      : hub_(std::move(hub)), queue_(std::move(queue)) {}
  ~Subscription() { hub_->unsubscribe(queue_); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  events::EventQueue& queue() { return *queue_; }

 private:
  std::shared_ptr<events::EventHub> hub_;
  std::shared_ptr<events::EventQueue> queue_;
};

}  // namespace

StreamDeadlines deadlinesOf(http::RequestContext& ctx) {
  return {
      [&ctx]() -> Status {
        ctx.setReadDeadline(std::nullopt);
        return {};
      },
      [&ctx]() -> Status {
        ctx.setWriteDeadline(std::nullopt);
        return {};
      },
  };
}

void keepStreamOpen(const StreamDeadlines& deadlines) {
  if (auto cleared = deadlines.clearRead(); !cleared) {
    smartlog::warning(smartlog::kHttp, "olay akışı okuma zaman aşımı kaldırılamadı",
                      cleared.error().text());
  }
  if (auto cleared = deadlines.clearWrite(); !cleared) {
    smartlog::warning(smartlog::kHttp, "olay akışı yazma zaman aşımı kaldırılamadı",
                      cleared.error().text());
  }
}

Status writeEventChunk(http::RequestContext& ctx, std::string_view text) {
  return ctx.writeChunk(text);  // each chunk is flushed as it is written
}

void streamEvents(http::RequestContext& ctx, events::EventQueue& queue,
                  const StreamTiming& timing) {
  using events::EventQueue;
  const auto interval = std::max<std::chrono::steady_clock::duration>(timing.pingInterval,
                                                                      std::chrono::milliseconds(1));
  // A ticker from the start of the loop: events never move the next ping.
  auto nextPing = timing.now() + interval;
  for (;;) {
    if (ctx.clientGone()) return;
    const auto now = timing.now();
    std::string chunk;
    if (now >= nextPing) {
      // Ticks missed during a slow write give one ping, as a ticker drops what nobody took.
      while (nextPing <= now) nextPing += interval;
      chunk = kPing;
    } else {
      auto popped = queue.popFor(std::min(nextPing - now, timing.goneCheck));
      if (popped.outcome == EventQueue::PopOutcome::closed) return;
      if (popped.outcome == EventQueue::PopOutcome::timedOut) continue;
      chunk = "data: " + events::encodeEvent(popped.event) + "\n\n";
    }
    if (!writeEventChunk(ctx, chunk)) return;
  }
}

http::Handler eventsHandler(std::shared_ptr<events::EventHub> hub, StreamTiming timing) {
  return [hub = std::move(hub), timing = std::move(timing)](http::RequestContext& ctx) {
    if (ctx.header("Origin").value_or("").empty()) {
      http::writePlainText(ctx, 403, "origin required");
      return;
    }
    auto queue = hub->subscribe();
    if (!queue) {
      http::writePlainText(ctx, 503, "too many listeners");
      return;
    }
    Subscription subscribed(hub, std::move(queue));

    keepStreamOpen(deadlinesOf(ctx));
    ctx.setHeader("Content-Type", "text/event-stream");
    ctx.setHeader("Cache-Control", "no-store");
    if (!ctx.beginStream(200)) return;
    if (!writeEventChunk(ctx, kRetryPreamble)) return;
    streamEvents(ctx, subscribed.queue(), timing);
  };
}

}  // namespace dokel::api
