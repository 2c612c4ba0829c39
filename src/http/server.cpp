#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "http/detail/connection.h"
#include "http/detail/server_state.h"
#include "http/exception_log.h"
#include "smartlog/smartlog.h"

namespace dokel::http {
namespace detail {
namespace {

std::string peerText(const sockaddr_in& peer) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

// Errors after which accepting can go on: the peer gave up, or the system is short of
// descriptors or memory for a moment.
bool transientAcceptError(int err) {
  return err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED ||
         err == EPROTO || err == EPERM;
}
bool resourceAcceptError(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Callbacks handed in from outside (the stop report, shutdown hooks) run on the server's own
// threads or inside shutdown(); none of them may take the server down with an exception.
template <class F>
void runGuarded(std::string_view what, F&& callback) noexcept {
  try {
    callback();
  } catch (...) {
    logException(smartlog::kHttp, "Sunucu geri çağrısı hata verdi", {"callback=", what},
                 std::current_exception());
  }
}

}  // namespace

ServerState::ServerState(Handler handler, Limits limits)
    : handler_(std::move(handler)), limits_(limits) {}

ServerState::~ServerState() {
  closeListener();
}

void ServerState::start(UniqueFd listenFd, std::function<void(const Error&)> onUnexpectedStop) {
  std::lock_guard lock(listenerMu_);
  if (listenerClosed_ || acceptThread_.joinable()) return;  // the listener closes unused
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (onUnexpectedStop) {
      Error err("wake pipe: " + std::system_category().message(errno));
      runGuarded("unexpected stop", [&] { onUnexpectedStop(err); });
    }
    return;
  }
  wakeRead_.reset(pipeFds[0]);
  wakeWrite_.reset(pipeFds[1]);
  // Non-blocking, so that a connection reset between poll() and accept() cannot block the loop.
  ::fcntl(listenFd.get(), F_SETFL, ::fcntl(listenFd.get(), F_GETFL) | O_NONBLOCK);
  listenFd_ = std::move(listenFd);
  acceptThread_ = std::thread([this, onUnexpectedStop = std::move(onUnexpectedStop)] {
    // The whole task is guarded: an escaping exception would end the process.
    runGuarded("accept loop", [&] {
      Status served = [&]() -> Status {
        try {
          return acceptLoop();
        } catch (...) {
          logException(smartlog::kHttp, "Bağlantı kabul döngüsü beklenmeyen hatayla durdu", {},
                       std::current_exception());
        }
        return fail("accept: unexpected exception");
      }();
      if (!served && onUnexpectedStop) onUnexpectedStop(served.error());
    });
  });
}

bool ServerState::waitForWake(std::chrono::milliseconds timeout) const {
  pollfd p{wakeRead_.get(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

Status ServerState::acceptLoop() {
  std::chrono::milliseconds backoff{0};
  for (;;) {
    pollfd fds[2] = {{listenFd_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail("accept: " + std::system_category().message(errno));
    }
    if (fds[1].revents != 0) return {};  // closeListener()
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listenFd_.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (transientAcceptError(err)) continue;
      if (resourceAcceptError(err)) {
        // Try again a little later, as the condition usually passes; doubling up to 1 s.
        backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                       : std::min(backoff * 2, std::chrono::milliseconds(1000));
        if (waitForWake(backoff)) return {};
        continue;
      }
      return fail("accept: " + std::system_category().message(err));
    }
    backoff = std::chrono::milliseconds(0);
    UniqueFd conn(fd);
    int one = 1;
    ::setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    try {
      launchConnection(std::move(conn), peerText(peer));
    } catch (...) {
      // Out of memory for this connection's bookkeeping: it closes; the next may fare better.
      logException(smartlog::kHttp, "Bağlantı başlatılamadı", {}, std::current_exception());
    }
  }
}

void ServerState::launchConnection(UniqueFd fd, std::string remote) {
  std::uint64_t id;
  {
    std::lock_guard lock(mu_);
    if (shuttingDown_) return;
    id = nextId_++;
    connections_[id] = ConnectionEntry{fd.get(), false};
  }
  try {
    std::thread(serveConnection, shared_from_this(), std::move(fd), id, std::move(remote)).detach();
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
    if (wakeWrite_.valid()) {
      char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(wakeWrite_.get(), &byte, 1);
    }
    loop = std::move(acceptThread_);
  }
  if (loop.joinable()) {
    // The stop callback may itself end up here, on the accept thread, once the loop has ended.
    if (loop.get_id() == std::this_thread::get_id()) {
      loop.detach();
    } else {
      loop.join();
    }
  }
  std::lock_guard lock(listenerMu_);
  listenFd_.reset();
  wakeRead_.reset();
  wakeWrite_.reset();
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
  // Idle connections wait in poll(); shutting their sockets down wakes them to close.
  for (auto& [id, entry] : connections_) {
    if (!entry.active) ::shutdown(entry.fd, SHUT_RDWR);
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
  for (auto& [id, entry] : connections_) ::shutdown(entry.fd, SHUT_RDWR);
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
