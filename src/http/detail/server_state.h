#pragma once

// What the accept loop, the connection threads and the Server handle share. The connection
// threads hold it by shared_ptr, so it outlives a Server whose handlers are still running.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/error.h"
#include "http/detail/connection_threads.h"
#include "http/peer_filter.h"
#include "http/request_context.h"
#include "http/server.h"

namespace dokel::http::detail {

struct ListenSocket;
struct ConnectionSocket;
class IoThread;

// What a connection's thread tells the server about the request it is receiving, so that at the
// connection cap the slowest reader can be ended. Written by that thread, read under the
// server's lock.
struct ReadProgress {
  std::atomic<bool> reading{false};  // waiting for a request's header or body bytes
  std::atomic<std::chrono::steady_clock::rep> since{0};  // when the header or body began
  std::atomic<std::uint64_t> bytes{0};                   // what has arrived of it since
  // A new phase (header, then body) starts at now with the bytes already in.
  void begin(std::chrono::steady_clock::time_point now, std::uint64_t already) {
    since = now.time_since_epoch().count();
    bytes = already;
  }
};

class ServerState : public std::enable_shared_from_this<ServerState> {
 public:
  ServerState(Handler handler, Limits limits);
  ~ServerState();

  const Handler& handler() const { return handler_; }
  const Limits& limits() const { return limits_; }
  // The clock of the readers' progress (Limits::now).
  std::chrono::steady_clock::time_point now() const {
    return limits_.now ? limits_.now() : std::chrono::steady_clock::now();
  }
  const PeerFilter& peerFilter() const { return peerFilter_; }
  void setPeerFilter(PeerFilter filter) { peerFilter_ = std::move(filter); }

  // One accept loop per listener, each on a thread of its own.
  void start(std::vector<std::unique_ptr<ListenSocket>> listeners,
             std::function<void(const Error&)> onUnexpectedStop);
  void registerOnShutdown(std::function<void()> hook);
  Status shutdown(std::chrono::milliseconds grace);
  // Stops accepting and closes the listening sockets; waits for the accept loops to end.
  void closeListener();
  // Shuts every connection's socket down, active or not (their handlers see failed I/O).
  void forceCloseConnections();

  // Called by a connection thread. beginRequest is false once shutdown has begun (the
  // connection then closes without reading); endRequest is false when it must not wait for
  // another request.
  bool beginRequest(std::uint64_t id);
  bool endRequest(std::uint64_t id);
  bool shuttingDown() const;
  // Waits until at least count connections are between requests (kept alive, waiting for the
  // next one), until deadline at most.
  bool waitForIdleConnections(std::size_t count, std::chrono::steady_clock::time_point deadline);
  // The connection's thread is done with its socket; called before the socket is closed.
  void connectionEnded(std::uint64_t id);
  // A connection's descriptors have been closed: an accept that failed for want of them is
  // tried again now.
  void descriptorsFreed();
  // Shared with the connection threads, which leave it after they have let go of this state.
  const std::shared_ptr<ConnectionThreads>& threads() const { return threads_; }
  // Waits until every connection thread has ended, until deadline at most.
  bool waitForThreads(std::chrono::steady_clock::time_point deadline) {
    return threads_->waitUntilNone(deadline);
  }

 private:
  struct ConnectionEntry {
    ConnectionSocket* socket;  // owned by the connection's thread, which deregisters first
    bool active;
    std::shared_ptr<ReadProgress> progress;
    bool cut = false;  // closed to make room; its thread is on its way out
  };

  Status acceptLoop(ListenSocket& listener);
  void launchConnection(std::unique_ptr<ConnectionSocket> socket, const ConnectionEnds& ends);
  // Under mu_: makes room for one more connection by closing the oldest idle one, else the
  // slowest reader of a header or body; false when every connection is inside its handler.
  bool makeRoomLocked();
  // Under mu_: the reader receiving its request most slowly, among those that have been at it a
  // while; null when there is none.
  ConnectionEntry* slowestReaderLocked();
  // Waits until the listeners are being closed (true) or a connection has ended since the
  // caller's last look at freedCount (false), at most timeout.
  bool waitForClose(std::chrono::milliseconds timeout, std::uint64_t& freedSeen);
  // Cuts a connection short: its socket's I/O fails and a wait in progress ends.
  static void cutConnection(ConnectionSocket& socket);

  const Handler handler_;
  const Limits limits_;
  const std::size_t maxConnections_;
  PeerFilter peerFilter_;
  // Every connection's socket lives on its context: it goes last, after the listeners.
  const std::unique_ptr<IoThread> io_;

  mutable std::mutex mu_;
  std::condition_variable connectionsChanged_;
  std::map<std::uint64_t, ConnectionEntry> connections_;
  std::uint64_t nextId_ = 0;
  const std::shared_ptr<ConnectionThreads> threads_ = std::make_shared<ConnectionThreads>();
  bool shuttingDown_ = false;
  std::atomic<bool> busyLogged_{false};
  std::atomic<bool> slowLogged_{false};
  std::vector<std::function<void()>> hooks_;

  std::mutex listenerMu_;
  std::condition_variable listenerClosing_;
  bool listenerClosed_ = false;
  std::atomic<bool> closing_{false};  // read by the accept loop without the lock
  std::uint64_t freedCount_ = 0;      // under listenerMu_: connections ended, descriptors freed
  std::vector<std::unique_ptr<ListenSocket>> listeners_;
  std::vector<std::thread> acceptThreads_;
};

}  // namespace dokel::http::detail
