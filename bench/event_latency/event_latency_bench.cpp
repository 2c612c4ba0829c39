// Event latency: a card put into and taken out of the fake module's reader, 50 times, each change
// at a random moment of the watcher's poll; the time from the change (taken in the helper's
// process, right after the module's state changed) until the card_inserted or card_removed event
// has reached every one of three "/api/events" streams. Prints the median and the worst beside
// the aim; exits 1 when an event never came.
// Usage: event_latency_bench [changes]   (default 50)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "card_helper/card_helper_process.h"
#include "card_helper/event_stream_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr double kAimWorstMs = 600;
constexpr int kStreams = 3;

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::atoi(argv[1]) : 50;
  if (changes <= 0) {
    std::fprintf(stderr, "usage: event_latency_bench [changes]\n");
    return 2;
  }
  dokel::bench::CardHelperProcess helper;
  if (!helper.running()) {
    std::fprintf(stderr, "event_latency_bench: %s\n", helper.failure().c_str());
    return 1;
  }
  std::vector<std::unique_ptr<dokel::bench::EventStreamClient>> streams;
  std::vector<std::size_t> nextIndex(kStreams, 0);
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<dokel::bench::EventStreamClient>(helper.port()));
    if (!streams.back()->waitOpened(10s)) {
      std::fprintf(stderr, "event_latency_bench: event stream %d did not open\n", i + 1);
      return 1;
    }
  }
  // The watcher's first scan is the starting state and publishes nothing; changes come after it.
  std::this_thread::sleep_for(2s);

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> phase(0, 499);
  const std::string slot = "\"slotId\":" + std::to_string(dokel::bench::kFakeSlot);
  std::vector<double> latenciesMs;
  for (int i = 0; i < changes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
    const bool insert = i % 2 == 0;
    const Clock::time_point changed = insert ? helper.insertCard() : helper.removeCard();
    const std::string type = insert ? "\"type\":\"card_inserted\"" : "\"type\":\"card_removed\"";
    Clock::time_point lastArrival = changed;
    for (int s = 0; s < kStreams; ++s) {
      auto event = streams[s]->waitFor(nextIndex[s], {type, slot}, 5s, &nextIndex[s]);
      if (!event) {
        std::fprintf(stderr, "event_latency_bench: change %d did not reach stream %d\n", i + 1,
                     s + 1);
        return 1;
      }
      lastArrival = std::max(lastArrival, event->at);
    }
    latenciesMs.push_back(std::chrono::duration<double, std::milli>(lastArrival - changed).count());
  }

  std::vector<double> sorted = latenciesMs;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.size() % 2
                            ? sorted[sorted.size() / 2]
                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
  std::printf(
      "event latency: %d card changes in the fake module, each until its event reached all "
      "%d streams\n",
      changes, kStreams);
  std::printf("  median %.1f ms, best %.1f ms, worst %.1f ms   (aim: worst < %.0f ms)\n", median,
              sorted.front(), sorted.back(), kAimWorstMs);
  return 0;
}
