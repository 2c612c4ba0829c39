#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/error.h"
#include "http/listener.h"
#include "http/peer_filter.h"
#include "http/request_context.h"

namespace dokel::http {

namespace detail {
class ServerState;
}

// Open connections the server keeps at most. Past it an idle kept-alive connection is closed to
// make room, else the slowest of the connections still receiving a request's header or body;
// when every connection is inside its handler, the new one is turned away with a 503.
inline constexpr std::size_t kMaxConnections = 256;

// Per-connection time limits and the connection cap.
struct Limits {
  // From the start of a request (the connection's accept, or the first byte of a kept-alive
  // connection's next request) until its headers are in.
  std::chrono::milliseconds readHeader{std::chrono::seconds(5)};
  // From the start of a request until its body is read.
  std::chrono::milliseconds read{std::chrono::seconds(30)};
  // From the end of the request headers until the response is written.
  std::chrono::milliseconds write{std::chrono::seconds(60)};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idle{std::chrono::seconds(120)};
  // Open connections at most; lowered further when the descriptor limit could not carry them.
  std::size_t maxConnections = kMaxConnections;
  // A request body must bring at least minBodyBytesPerWindow in each bodyRateWindow spent
  // waiting for it (1 KiB/s over 5 s), or the connection ends: a body trickling in would hold
  // its connection for the whole read time-out.
  std::chrono::milliseconds bodyRateWindow{std::chrono::seconds(5)};
  std::uint64_t minBodyBytesPerWindow = 5 * 1024;
  // The clock by which readers' progress is measured when the slowest is chosen at the cap;
  // empty: the steady clock. Deadlines always run on the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now{};
};

// Payload of the error shutdown() returns when requests were still running at its deadline.
struct RequestsStillRunning {
  std::size_t count = 0;
};

// HTTP/1.1 server. Every connection is served on a thread of its own, so a handler that blocks
// (for the card lock, an event stream) never holds up another request or the accept loop.
class Server {
 public:
  explicit Server(Handler handler, Limits limits = {});
  // Closes the listener and cuts every connection, then waits a moment for their threads to end;
  // a handler still running after that keeps the server's state alive until it returns.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves only connections the filter admits; set before start().
  void filterPeers(PeerFilter filter);

  // Accepts connections on the listener in a task of its own and returns at once.
  // A failed accept never ends the loop (it is logged once and tried again after a pause);
  // onUnexpectedStop runs on that task only should the loop itself fail.
  void start(Listener listener, std::function<void(const Error&)> onUnexpectedStop = {});
  // The same on several listeners (the IPv4 and IPv6 loopback twins of one port), each with an
  // accept loop of its own.
  void start(std::vector<Listener> listeners,
             std::function<void(const Error&)> onUnexpectedStop = {});

  // Runs at shutdown, right after the listener has closed (runs at once when shutdown has begun).
  void registerOnShutdown(std::function<void()> hook);

  // Graceful stop: closes the listener at once, runs the shutdown hooks, closes idle connections
  // and waits until the running requests have finished or grace has passed. Kept-alive
  // connections close after their current response. The error (RequestsStillRunning) says how
  // many were still running; they are left to finish on their own. Success means every
  // connection's thread has ended and let go of the handler. May be called again.
  Status shutdown(std::chrono::milliseconds grace);

  // Waits until at least count connections have finished their response and wait for another
  // request; false when that has not happened within the given time. A connection becomes idle
  // only after its peer may already have read the answer.
  bool waitForIdleConnections(std::size_t count, std::chrono::milliseconds within);

 private:
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace dokel::http
