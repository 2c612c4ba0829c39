#include "http/server.h"

#include <system_error>

#include <boost/asio/post.hpp>

#include "http/detail/connection.h"
#include "http/detail/listen_socket.h"
#include "http/detail/server_state.h"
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

// Errors after which accepting can go on: the peer gave up, or the system is short of
// descriptors or memory for a moment.
bool transientAcceptError(const error_code& ec) {
  return ec == asio::error::interrupted || ec == asio::error::would_block ||
         ec == asio::error::try_again || ec == asio::error::connection_aborted ||
         ec == errc::protocol_error || ec == errc::operation_not_permitted;
}
bool resourceAcceptError(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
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
    : handler_(std::move(handler)), limits_(limits) {}

ServerState::~ServerState() {
  closeListener();
}

void ServerState::start(std::unique_ptr<ListenSocket> listener,
                        std::function<void(const Error&)> onUnexpectedStop) {
  std::lock_guard lock(listenerMu_);
  if (listenerClosed_ || acceptThread_.joinable() || !listener) return;  // closes unused
  listener_ = std::move(listener);
  acceptThread_ = std::thread([this, onUnexpectedStop = std::move(onUnexpectedStop)] {
    // The whole task is guarded: an escaping exception would end the process.
    runGuarded("accept loop", [&] {
      Status served = [&]() -> Status {
        try {
          return acceptLoop();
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

bool ServerState::waitForClose(std::chrono::milliseconds timeout) {
  std::unique_lock lock(listenerMu_);
  return listenerClosing_.wait_for(lock, timeout, [this] { return closing_.load(); });
}

Status ServerState::acceptLoop() {
  asio::io_context& io = listener_->io;
  tcp::acceptor& acceptor = listener_->acceptor;
  std::chrono::milliseconds backoff{0};
  for (;;) {
    auto connection = std::make_unique<ConnectionSocket>();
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
      if (resourceAcceptError(result)) {
        // Try again a little later, as the condition usually passes; doubling up to 1 s.
        backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                       : std::min(backoff * 2, std::chrono::milliseconds(1000));
        if (waitForClose(backoff)) return {};
        continue;
      }
      return fail("accept: " + result.message());
    }
    backoff = std::chrono::milliseconds(0);
    platform::keepFromChildProcesses(
        static_cast<std::uintptr_t>(connection->socket.native_handle()));
    error_code ignored;
    connection->socket.set_option(tcp::no_delay(true), ignored);
    try {
      launchConnection(std::move(connection),
                       peer.address().to_string() + ":" + std::to_string(peer.port()));
    } catch (...) {
      // Out of memory for this connection's bookkeeping: it closes; the next may fare better.
      smartlog::logException(smartlog::kHttp, "Bağlantı başlatılamadı", {},
                             std::current_exception());
    }
  }
}

void ServerState::launchConnection(std::unique_ptr<ConnectionSocket> socket, std::string remote) {
  std::uint64_t id;
  {
    std::lock_guard lock(mu_);
    if (shuttingDown_) return;
    id = nextId_++;
    connections_[id] = ConnectionEntry{socket.get(), false};
  }
  try {
    std::thread(serveConnection, shared_from_this(), std::move(socket), id, std::move(remote))
        .detach();
  } catch (...) {
    // No thread (or no memory) to be had: drop this connection; the next one may fare better.
    std::lock_guard lock(mu_);
    connections_.erase(id);
    connectionsChanged_.notify_all();
  }
}

void ServerState::closeListener() {
  std::thread loop;
  {
    std::lock_guard lock(listenerMu_);
    listenerClosed_ = true;
    if (listener_ && !closing_) {
      closing_ = true;
      listenerClosing_.notify_all();
      // The acceptor belongs to the loop's thread: close it there, which ends a pending accept.
      asio::post(listener_->io, [socket = listener_.get()] {
        error_code ignored;
        socket->acceptor.close(ignored);
      });
    }
    loop = std::move(acceptThread_);
  }
  if (loop.joinable()) {
    // The stop callback may itself end up here, on the accept thread, once the loop has ended.
    if (loop.get_id() == std::this_thread::get_id()) {
      loop.detach();  // the loop itself has ended, so its listener may go
    } else {
      loop.join();
    }
  }
  std::lock_guard lock(listenerMu_);
  listener_.reset();
}

void ServerState::cutConnection(ConnectionSocket& socket) {
  // Shutting the socket down is safe beside the owner's I/O (it neither closes nor frees
  // anything) and makes that I/O fail; stopping the context ends a wait already under way.
  error_code ignored;
  socket.socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.io.stop();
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
    return {};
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
  return !shuttingDown_;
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

Server::Server(Handler handler, Limits limits)
    : state_(std::make_shared<detail::ServerState>(std::move(handler), limits)) {}

Server::~Server() {
  state_->closeListener();
  state_->forceCloseConnections();
}

void Server::start(Listener listener, std::function<void(const Error&)> onUnexpectedStop) {
  state_->start(std::move(listener).release(), std::move(onUnexpectedStop));
}

void Server::registerOnShutdown(std::function<void()> hook) {
  state_->registerOnShutdown(std::move(hook));
}

Status Server::shutdown(std::chrono::milliseconds grace) {
  return state_->shutdown(grace);
}

}  // namespace dokel::http
