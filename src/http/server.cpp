#include "http/server.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

#include "http/detail/connection.h"
#include "http/detail/io_thread.h"
#include "http/detail/listen_socket.h"
#include "http/detail/server_state.h"
#include "platform/descriptor_limit.h"
#include "platform/handle_inheritance.h"
#include "smartlog/exception_log.h"
#include "smartlog/smartlog.h"

namespace dokel::http {
namespace detail {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
namespace errc = boost::system::errc;

// Errors after which accepting goes on at once: the peer gave up, or a signal came in.
bool transientAcceptError(const error_code& ec) {
  return ec == asio::error::interrupted || ec == asio::error::would_block ||
         ec == asio::error::try_again || ec == asio::error::connection_aborted ||
         ec == errc::protocol_error || ec == errc::operation_not_permitted;
}

// What one connection holds: its socket. The I/O context is shared by all connections.
constexpr std::size_t kDescriptorsPerConnection = 1;
// Kept for the rest of the process: log files, card modules, the desktop's main loop, updates.
constexpr std::size_t kReservedDescriptors = 128;
// A reader is judged slow only once it has had this long: a connection that has just begun its
// request has had no chance to show its pace.
constexpr auto kMinReaderAge = std::chrono::seconds(1);

// The configured cap, lowered so that the connections alone never use up the descriptors.
std::size_t connectionCap(std::size_t configured) {
  auto limit = platform::descriptorLimit();
  if (!limit) return std::max<std::size_t>(configured, 1);
  const std::size_t usable = *limit > kReservedDescriptors
                                 ? (*limit - kReservedDescriptors) / kDescriptorsPerConnection
                                 : 0;
  return std::max<std::size_t>(std::min(configured, usable), 1);
}

// Past the cap with every connection busy: a short 503 on the spot (the socket is new, so its
// send buffer takes it whole), then the socket closes.
void turnAwayBusy(ConnectionSocket& connection) {
  static constexpr std::string_view kBody = "too many connections\n";
  static const std::string kResponse =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\nContent-Length: " +
      std::to_string(kBody.size()) + "\r\n\r\n" + std::string(kBody);
  error_code ignored;
  connection.socket.non_blocking(true, ignored);
  connection.socket.write_some(asio::buffer(kResponse), ignored);
  connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// Callbacks handed in from outside (the stop report, shutdown hooks) run on the server's own
// threads or inside shutdown(); none of them may take the server down with an exception.
template <class F>
void runGuarded(std::string_view what, F&& callback) noexcept {
  try {
    callback();
  } catch (...) {
    smartlog::logException(smartlog::kHttp, "Sunucu geri çağrısı hata verdi", {"callback=", what},
                           std::current_exception());
  }
}

}  // namespace

ServerState::ServerState(Handler handler, Limits limits)
    : handler_(std::move(handler)),
      limits_(limits),
      maxConnections_(connectionCap(limits.maxConnections)),
      io_(std::make_unique<IoThread>()) {}

ServerState::~ServerState() {
  closeListener();
}

void ServerState::start(std::vector<std::unique_ptr<ListenSocket>> listeners,
                        std::function<void(const Error&)> onUnexpectedStop) {
  std::lock_guard lock(listenerMu_);
  if (listenerClosed_ || !acceptThreads_.empty() || listeners.empty()) return;  // closes unused
  listeners_ = std::move(listeners);
  for (auto& listener : listeners_) {
    acceptThreads_.emplace_back([this, socket = listener.get(), onUnexpectedStop] {
      // The whole task is guarded: an escaping exception would end the process.
      runGuarded("accept loop", [&] {
        Status served = [&]() -> Status {
          try {
            return acceptLoop(*socket);
          } catch (...) {
            smartlog::logException(smartlog::kHttp,
                                   "Bağlantı kabul döngüsü beklenmeyen hatayla durdu", {},
                                   std::current_exception());
          }
          return fail("accept: unexpected exception");
        }();
        if (!served && onUnexpectedStop) onUnexpectedStop(served.error());
      });
    });
  }
}

bool ServerState::waitForClose(std::chrono::milliseconds timeout, std::uint64_t& freedSeen) {
  std::unique_lock lock(listenerMu_);
  listenerClosing_.wait_for(lock, timeout,
                            [&] { return closing_.load() || freedCount_ != freedSeen; });
  freedSeen = freedCount_;
  return closing_;
}

void ServerState::descriptorsFreed() {
  {
    std::lock_guard lock(listenerMu_);
    ++freedCount_;
  }
  listenerClosing_.notify_all();
}

Status ServerState::acceptLoop(ListenSocket& listener) {
  asio::io_context& io = listener.io;
  tcp::acceptor& acceptor = listener.acceptor;
  std::chrono::milliseconds backoff{0};
  std::uint64_t freedSeen = 0;
  bool shortageLogged = false;
  // Accepting failed for want of descriptors, memory or for a reason not known: the loop must
  // outlive it, so it pauses (until a connection ends, doubling up to 1 s) and tries again.
  // Logged once per spell, since a flood would otherwise fill the log.
  auto pause = [&](std::string_view reason) {
    if (!shortageLogged) {
      shortageLogged = true;
      smartlog::warning(smartlog::kHttp, "Bağlantı kabul edilemedi, yeniden denenecek",
                        "err=" + std::string(reason));
    }
    backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                   : std::min(backoff * 2, std::chrono::milliseconds(1000));
    return waitForClose(backoff, freedSeen);
  };
  for (;;) {
    std::unique_ptr<ConnectionSocket> connection;
    try {
      connection = std::make_unique<ConnectionSocket>(io_->context());
    } catch (const std::exception& e) {
      if (pause(e.what())) return {};
      continue;
    }
    tcp::endpoint peer;
    error_code result;
    acceptor.async_accept(connection->socket, peer,
                          [&result](const error_code& ec) { result = ec; });
    // Runs until the accept completes; closeListener() posts the acceptor's close here, which
    // ends a pending accept.
    io.restart();
    io.run();
    if (closing_) return {};
    if (result) {
      if (transientAcceptError(result)) continue;
      if (pause(result.message())) return {};
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    shortageLogged = false;
    platform::keepFromChildProcesses(
        static_cast<std::uintptr_t>(connection->socket.native_handle()));
    error_code ignored;
    connection->socket.set_option(tcp::no_delay(true), ignored);
    ConnectionEnds ends;
    const tcp::endpoint local = connection->socket.local_endpoint(ignored);
    ends.ipv6 = peer.address().is_v6();
    auto put = [](const asio::ip::address& address, std::array<std::uint8_t, 16>& bytes) {
      if (address.is_v4()) {
        const auto v4 = address.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), bytes.begin());
      } else {
        bytes = address.to_v6().to_bytes();
      }
    };
    put(peer.address(), ends.clientAddress);
    ends.clientPort = peer.port();
    put(local.address(), ends.serverAddress);
    ends.serverPort = local.port();
    try {
      launchConnection(std::move(connection), ends);
    } catch (...) {
      // Out of memory for this connection's bookkeeping: it closes; the next may fare better.
      smartlog::logException(smartlog::kHttp, "Bağlantı başlatılamadı", {},
                             std::current_exception());
    }
  }
}

ServerState::ConnectionEntry* ServerState::slowestReaderLocked() {
  const auto nowTicks = now().time_since_epoch().count();
  const auto minAge =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(kMinReaderAge).count();
  ConnectionEntry* slowest = nullptr;
  double slowestRate = 0;
  for (auto& [id, entry] : connections_) {
    if (entry.cut || !entry.active || !entry.progress->reading) continue;
    const auto age = nowTicks - entry.progress->since.load();
    if (age < minAge) continue;
    const double rate = static_cast<double>(entry.progress->bytes) / static_cast<double>(age);
    if (slowest == nullptr || rate < slowestRate) {
      slowest = &entry;
      slowestRate = rate;
    }
  }
  return slowest;
}

bool ServerState::makeRoomLocked() {
  std::size_t open = 0;
  ConnectionEntry* oldestIdle = nullptr;
  for (auto& [id, entry] : connections_) {
    if (entry.cut) continue;
    ++open;
    if (!entry.active && oldestIdle == nullptr) oldestIdle = &entry;  // ids grow with age
  }
  if (open < maxConnections_) {
    slowLogged_ = false;
    return true;
  }
  ConnectionEntry* victim = oldestIdle;
  if (victim == nullptr) {
    // Connections that trickle their header or body in would otherwise hold every place until
    // their time-outs: the slowest gives way to the newcomer.
    victim = slowestReaderLocked();
    if (victim == nullptr) return false;
    if (!slowLogged_.exchange(true)) {
      smartlog::warning(smartlog::kHttp, "Bağlantı sınırında en yavaş istek kapatıldı",
                        "limit=" + std::to_string(maxConnections_));
    }
  }
  victim->cut = true;
  cutConnection(*victim->socket);
  return true;
}

void ServerState::launchConnection(std::unique_ptr<ConnectionSocket> socket,
                                   const ConnectionEnds& ends) {
  std::uint64_t id;
  bool room;
  auto progress = std::make_shared<ReadProgress>();
  {
    std::lock_guard lock(mu_);
    if (shuttingDown_) return;
    room = makeRoomLocked();
    id = nextId_++;
    if (room) connections_[id] = ConnectionEntry{socket.get(), false, progress};
  }
  if (!room) {
    if (!busyLogged_.exchange(true)) {
      smartlog::warning(smartlog::kHttp, "Bağlantı sınırına ulaşıldı, yeni bağlantı reddedildi",
                        "limit=" + std::to_string(maxConnections_));
    }
    turnAwayBusy(*socket);
    return;
  }
  busyLogged_ = false;
  threads_->enter();
  try {
    std::thread(serveConnection, shared_from_this(), std::move(socket), id, ends,
                std::move(progress))
        .detach();
  } catch (...) {
    // No thread (or no memory) to be had: drop this connection; the next one may fare better.
    threads_->leave();
    std::lock_guard lock(mu_);
    connections_.erase(id);
    connectionsChanged_.notify_all();
  }
}

void ServerState::closeListener() {
  std::vector<std::thread> loops;
  {
    std::lock_guard lock(listenerMu_);
    listenerClosed_ = true;
    if (!listeners_.empty() && !closing_) {
      closing_ = true;
      listenerClosing_.notify_all();
      // Each acceptor belongs to its loop's thread: close it there, which ends a pending accept.
      for (auto& listener : listeners_) {
        asio::post(listener->io, [socket = listener.get()] {
          error_code ignored;
          socket->acceptor.close(ignored);
        });
      }
    }
    loops.swap(acceptThreads_);
  }
  for (auto& loop : loops) {
    if (!loop.joinable()) continue;
    // The stop callback may itself end up here, on an accept thread, once its loop has ended.
    if (loop.get_id() == std::this_thread::get_id()) {
      loop.detach();  // the loop itself has ended, so its listener may go
    } else {
      loop.join();
    }
  }
  std::lock_guard lock(listenerMu_);
  listeners_.clear();
}

void ServerState::cutConnection(ConnectionSocket& socket) {
  // Shutting the socket down is safe beside the owner's I/O (it neither closes nor frees
  // anything) and makes that I/O fail; cutting the wait ends one already under way.
  error_code ignored;
  socket.socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.wait.cut();
}

void ServerState::registerOnShutdown(std::function<void()> hook) {
  {
    std::lock_guard lock(mu_);
    if (!shuttingDown_) {
      hooks_.push_back(std::move(hook));
      return;
    }
  }
  runGuarded("shutdown hook", hook);
}

Status ServerState::shutdown(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mu_);
    shuttingDown_ = true;
    hooks.swap(hooks_);
  }
  closeListener();
  for (auto& hook : hooks) runGuarded("shutdown hook", hook);
  std::unique_lock lock(mu_);
  // Idle connections wait for their next request; cutting them short makes them close.
  for (auto& [id, entry] : connections_) {
    if (!entry.active) cutConnection(*entry.socket);
  }
  if (connectionsChanged_.wait_until(lock, deadline, [this] { return connections_.empty(); })) {
    lock.unlock();
    // Each thread still closes its socket and lets go of this state after deregistering: a
    // caller told "all done" may free what the handlers used, or end the process, at once.
    if (threads_->waitUntilNone(deadline)) return {};
    const std::size_t ending = threads_->running();
    return std::unexpected(Error::withPayload("graceful shutdown: " + std::to_string(ending) +
                                                  " request(s) still running at the deadline",
                                              RequestsStillRunning{ending}));
  }
  std::size_t running = 0;
  for (const auto& [id, entry] : connections_) running += entry.active ? 1 : 0;
  if (running == 0) running = connections_.size();
  return std::unexpected(Error::withPayload(
      "graceful shutdown: " + std::to_string(running) + " request(s) still running at the deadline",
      RequestsStillRunning{running}));
}

void ServerState::forceCloseConnections() {
  std::lock_guard lock(mu_);
  shuttingDown_ = true;
  for (auto& [id, entry] : connections_) cutConnection(*entry.socket);
}

bool ServerState::beginRequest(std::uint64_t id) {
  std::lock_guard lock(mu_);
  if (shuttingDown_) return false;
  connections_.at(id).active = true;
  return true;
}

bool ServerState::endRequest(std::uint64_t id) {
  std::lock_guard lock(mu_);
  connections_.at(id).active = false;
  connectionsChanged_.notify_all();
  return !shuttingDown_;
}

bool ServerState::waitForIdleConnections(std::size_t count,
                                         std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return connectionsChanged_.wait_until(lock, deadline, [&] {
    std::size_t idle = 0;
    for (const auto& [id, entry] : connections_) idle += entry.active ? 0 : 1;
    return idle >= count;
  });
}

bool ServerState::shuttingDown() const {
  std::lock_guard lock(mu_);
  return shuttingDown_;
}

void ServerState::connectionEnded(std::uint64_t id) {
  std::lock_guard lock(mu_);
  connections_.erase(id);
  connectionsChanged_.notify_all();
}

}  // namespace detail

namespace {
// How long destroying a server waits for a handler that does not end with its connection.
constexpr auto kHandlerEndWait = std::chrono::seconds(2);
}  // namespace

Server::Server(Handler handler, Limits limits)
    : state_(std::make_shared<detail::ServerState>(std::move(handler), limits)) {}

Server::~Server() {
  state_->closeListener();
  state_->forceCloseConnections();
  // Cut connections end at once; a handler busy with something other than its connection's I/O
  // gets a moment to finish, and is then left to end on its own.
  state_->waitForThreads(std::chrono::steady_clock::now() + kHandlerEndWait);
}

void Server::filterPeers(PeerFilter filter) {
  state_->setPeerFilter(std::move(filter));
}

void Server::start(Listener listener, std::function<void(const Error&)> onUnexpectedStop) {
  std::vector<Listener> one;
  one.push_back(std::move(listener));
  start(std::move(one), std::move(onUnexpectedStop));
}

void Server::start(std::vector<Listener> listeners,
                   std::function<void(const Error&)> onUnexpectedStop) {
  std::vector<std::unique_ptr<detail::ListenSocket>> sockets;
  for (auto& listener : listeners) sockets.push_back(std::move(listener).release());
  state_->start(std::move(sockets), std::move(onUnexpectedStop));
}

void Server::registerOnShutdown(std::function<void()> hook) {
  state_->registerOnShutdown(std::move(hook));
}

Status Server::shutdown(std::chrono::milliseconds grace) {
  return state_->shutdown(grace);
}

bool Server::waitForIdleConnections(std::size_t count, std::chrono::milliseconds within) {
  return state_->waitForIdleConnections(count, std::chrono::steady_clock::now() + within);
}

}  // namespace dokel::http
