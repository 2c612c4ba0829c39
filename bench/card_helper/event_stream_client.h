#pragma once

// One "/api/events" client on a thread of its own: keeps every data frame it receives with the
// time it arrived.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dokel::bench {

struct ReceivedEvent {
  std::string json;  // the frame's JSON text
  std::chrono::steady_clock::time_point at;
};

class EventStreamClient {
 public:
  // Connects to 127.0.0.1:port and opens the stream with an allowed Origin.
  explicit EventStreamClient(int port);
  ~EventStreamClient();
  EventStreamClient(const EventStreamClient&) = delete;
  EventStreamClient& operator=(const EventStreamClient&) = delete;

  // True once the "retry: 3000" preamble has arrived (waits up to limit).
  bool waitOpened(std::chrono::milliseconds limit);
  // The first event from index `from` on whose JSON contains every one of needles; waits up to
  // limit. The index after it goes to next.
  std::optional<ReceivedEvent> waitFor(std::size_t from, const std::vector<std::string>& needles,
                                       std::chrono::milliseconds limit, std::size_t* next);
  std::size_t received();

 private:
  void read();

  int fd_ = -1;
  std::mutex mu_;
  std::condition_variable changed_;
  bool opened_ = false;
  bool ended_ = false;
  std::vector<ReceivedEvent> events_;
  std::thread reader_;
};

}  // namespace dokel::bench
