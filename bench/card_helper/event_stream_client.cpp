#include "event_stream_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace dokel::bench {

EventStreamClient::EventStreamClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  const std::string request =
      "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nOrigin: http://localhost:4200\r\nConnection: close\r\n\r\n";
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
  reader_ = std::thread([this] { read(); });
}

EventStreamClient::~EventStreamClient() {
  ::shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
}

void EventStreamClient::read() {
  std::string pending;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    const auto at = std::chrono::steady_clock::now();
    pending.append(buf, static_cast<std::size_t>(n));
    std::lock_guard lock(mu_);
    if (!opened_ && pending.find("retry: 3000\n\n") != std::string::npos) opened_ = true;
    // Frames end with a blank line; chunked transfer framing sits between them and is skipped.
    for (std::size_t at0 = pending.find("data: "); at0 != std::string::npos;
         at0 = pending.find("data: ")) {
      const std::size_t end = pending.find("\n\n", at0);
      if (end == std::string::npos) break;
      events_.push_back({pending.substr(at0 + 6, end - at0 - 6), at});
      pending.erase(0, end + 2);
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mu_);
  ended_ = true;
  changed_.notify_all();
}

bool EventStreamClient::waitOpened(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return opened_ || ended_; }) && opened_;
}

std::optional<ReceivedEvent> EventStreamClient::waitFor(std::size_t from,
                                                        const std::vector<std::string>& needles,
                                                        std::chrono::milliseconds limit,
                                                        std::size_t* next) {
  std::unique_lock lock(mu_);
  std::optional<ReceivedEvent> found;
  changed_.wait_for(lock, limit, [&] {
    for (std::size_t i = from; i < events_.size(); ++i) {
      const std::string& json = events_[i].json;
      if (std::all_of(needles.begin(), needles.end(),
                      [&](const std::string& n) { return json.find(n) != std::string::npos; })) {
        found = events_[i];
        if (next) *next = i + 1;
        return true;
      }
    }
    return ended_;
  });
  return found;
}

std::size_t EventStreamClient::received() {
  std::lock_guard lock(mu_);
  return events_.size();
}

}  // namespace dokel::bench
