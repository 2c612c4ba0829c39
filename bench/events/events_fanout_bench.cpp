// Fan-out of the event stream. 32 clients open "/api/events" on a loopback server; 31 read as
// fast as they can, one reads nothing until the end (its socket buffers fill and its server-side
// writer blocks). 200 events are published:
//   paced:   in bursts of 16 (a queue's depth), each burst as fast as publish goes, the next one
//            once every reading stream has the previous: every reading stream must get all 200;
//   unpaced: all 200 back to back, to show that publishing never waits and what a burst beyond
//            the queue depth costs each stream.
// Prints the figures; exits 1 when a reading stream missed an event of the paced run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/events_handler.h"
#include "events/event_hub.h"
#include "http/listener.h"
#include "http/server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using dokel::events::EventHub;
using dokel::events::HelperEvent;

constexpr int kStreams = 32;
constexpr int kEvents = 200;
constexpr int kBurst = static_cast<int>(EventHub::kQueueCapacity);

// One client stream: counts the data frames it receives on a thread of its own.
class StreamClient {
 public:
  StreamClient(int port, bool stalled) : stalled_(stalled) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (stalled) {
      int small = 1024;  // keep the window small so that the server's writes block early
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nOrigin: http://localhost:4200\r\nConnection: close\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
    reader_ = std::thread([this] { read(); });
  }
  ~StreamClient() {
    release();
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }

  bool opened() const { return opened_; }
  int frames() const { return frames_; }
  bool ended() const { return ended_; }
  void release() { stalled_ = false; }

 private:
  void read() {
    const std::string marker = "data: {";
    std::string carry;
    char buf[64 * 1024];
    for (;;) {
      while (stalled_ && opened_) std::this_thread::sleep_for(1ms);
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      std::string text = carry + std::string(buf, static_cast<std::size_t>(n));
      if (!opened_ && text.find("retry: 3000") != std::string::npos) opened_ = true;
      int found = 0;
      for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        ++found;
      }
      frames_ += found;
      // Keep a tail shorter than the marker, so that no frame is counted twice.
      carry = text.substr(text.size() - std::min(text.size(), marker.size() - 1));
    }
    ended_ = true;
  }

  int fd_ = -1;
  std::atomic<bool> stalled_;
  std::atomic<bool> opened_{false};
  std::atomic<int> frames_{0};
  std::atomic<bool> ended_{false};
  std::thread reader_;
};

HelperEvent cardEvent(int n) {
  // A long reader name makes the stalled stream's socket buffers fill within the run.
  return {dokel::events::kCardInserted,
          "akis",
          static_cast<std::uint64_t>(n),
          "AKIS",
          std::string(16000, 'R'),
          {},
          std::nullopt};
}

template <class Pred>
bool waitUntil(Pred pred, Clock::duration limit = 30s) {
  const auto until = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// CPU time of the calling thread: what publishing costs, apart from waiting for a core.
double threadCpuMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct RunResult {
  std::vector<int> reading;         // frames per reading stream
  int stalled = 0;                  // frames the stalled stream got in the end
  double publishMicros = 0;         // wall time spent inside publish, all events
  double publishCpuMicros = 0;      // the publisher's CPU time for it
  std::vector<double> burstMicros;  // paced: publish of a burst until every reader has it
};

RunResult run(bool paced) {
  auto hub = std::make_shared<EventHub>();
  dokel::http::Server server(dokel::api::eventsHandler(hub));
  auto listener = dokel::http::Listener::listen("127.0.0.1", 0);
  if (!listener) {
    std::fprintf(stderr, "listen: %s\n", listener.error().text().c_str());
    std::exit(2);
  }
  const int port = listener->port();
  server.start(std::move(*listener));

  std::vector<std::unique_ptr<StreamClient>> clients;
  for (int i = 0; i < kStreams; ++i) {
    clients.push_back(std::make_unique<StreamClient>(port, i == kStreams - 1));
  }
  if (!waitUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->opened(); });
      })) {
    std::fprintf(stderr, "streams did not open\n");
    std::exit(2);
  }
  const auto readingHave = [&](int n) {
    return std::all_of(clients.begin(), clients.end() - 1,
                       [n](auto& c) { return c->frames() >= n; });
  };

  RunResult result;
  for (int sent = 0; sent < kEvents;) {
    const int burst = paced ? std::min(kBurst, kEvents - sent) : kEvents;
    const auto begun = Clock::now();
    const double cpuBegun = threadCpuMicros();
    for (int i = 0; i < burst; ++i) hub->publish(cardEvent(++sent));
    result.publishCpuMicros += threadCpuMicros() - cpuBegun;
    result.publishMicros += micros(Clock::now() - begun);
    if (paced) {
      waitUntil([&] { return readingHave(sent); });
      result.burstMicros.push_back(micros(Clock::now() - begun));
    }
  }
  if (!paced) waitUntil([&] { return readingHave(kEvents); }, 2s);  // losses are expected here

  // End every stream (the stalled one drains what its queue kept), then count.
  clients.back()->release();
  hub->close();
  waitUntil([&] {
    return std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->ended(); });
  });
  for (auto it = clients.begin(); it != clients.end() - 1; ++it) {
    result.reading.push_back((*it)->frames());
  }
  result.stalled = clients.back()->frames();
  clients.clear();
  (void)server.shutdown(5s);
  return result;
}

}  // namespace

int main() {
  std::printf("event stream fan-out: %d streams (%d reading, 1 stalled), %d events of ~16 KB\n",
              kStreams, kStreams - 1, kEvents);

  auto paced = run(true);
  auto [minRead, maxRead] = std::minmax_element(paced.reading.begin(), paced.reading.end());
  auto bursts = paced.burstMicros;
  std::sort(bursts.begin(), bursts.end());
  std::printf("paced (bursts of %d):\n", kBurst);
  std::printf("  reading streams received   min %d / max %d of %d\n", *minRead, *maxRead, kEvents);
  std::printf("  stalled stream received    %d of %d (its own losses only)\n", paced.stalled,
              kEvents);
  std::printf("  burst fan-out to all       median %.0f us, worst %.0f us\n",
              bursts[bursts.size() / 2], bursts.back());
  std::printf("  publish, all events        wall %.0f us, CPU %.0f us (%.1f us CPU per event)\n",
              paced.publishMicros, paced.publishCpuMicros, paced.publishCpuMicros / kEvents);

  auto unpaced = run(false);
  auto [minU, maxU] = std::minmax_element(unpaced.reading.begin(), unpaced.reading.end());
  std::printf("unpaced (all %d back to back):\n", kEvents);
  std::printf("  publish, all events        wall %.0f us, CPU %.0f us (%.1f us CPU per event)\n",
              unpaced.publishMicros, unpaced.publishCpuMicros, unpaced.publishCpuMicros / kEvents);
  std::printf("  reading streams received   min %d / max %d of %d\n", *minU, *maxU, kEvents);
  std::printf("  stalled stream received    %d of %d\n", unpaced.stalled, kEvents);

  const bool complete = *minRead == kEvents;
  std::printf("every reading stream received every paced event: %s\n", complete ? "yes" : "NO");
  return complete ? 0 : 1;
}
