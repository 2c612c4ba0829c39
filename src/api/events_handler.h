#pragma once

// "/api/events": reader and card events as a server-sent event stream.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "events/event_hub.h"
#include "events/event_queue.h"
#include "http/request_context.h"

namespace dokel::api {

// The stream's clock. The defaults are the service's; tests shorten them or drive `now`.
struct StreamTiming {
  // Keep-alive comments at this fixed pace, whether or not events were sent in between.
  std::chrono::steady_clock::duration pingInterval = std::chrono::seconds(25);
  // Longest wait before looking whether the client has gone, when nothing else is due.
  std::chrono::steady_clock::duration goneCheck = std::chrono::seconds(1);
  std::function<http::SteadyTime()> now = [] { return std::chrono::steady_clock::now(); };
};

// GET "/api/events": needs an Origin; one hub subscriber per open stream (503 when the hub
// refuses).
http::Handler eventsHandler(std::shared_ptr<events::EventHub> hub, StreamTiming timing = {});

// Lifting the time limits of the connection that carries a stream. Each returns why its limit
// could not be lifted; the stream then goes on under that limit.
struct StreamDeadlines {
  std::function<Status()> clearRead;
  std::function<Status()> clearWrite;
};
// The request context's own deadlines, which can always be cleared.
StreamDeadlines deadlinesOf(http::RequestContext& ctx);
// Clears the read deadline, then the write deadline; a failure is logged as a warning.
void keepStreamOpen(const StreamDeadlines& deadlines);

// Writes one chunk of the stream and flushes it to the client.
Status writeEventChunk(http::RequestContext& ctx, std::string_view text);

// Pings, event frames, until the queue closes, the client goes away or a write fails.
void streamEvents(http::RequestContext& ctx, events::EventQueue& queue, const StreamTiming& timing);

}  // namespace dokel::api
