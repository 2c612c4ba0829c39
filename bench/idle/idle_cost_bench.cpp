// Idle cost of the helper: the server with its card watcher over a SoftHSM2 token and the fake
// module (one empty reader), three open "/api/events" streams, nothing else happening. Prints the
// helper's CPU time over the period as a share of one core, beside the aim.
// Usage: idle_cost_bench [seconds]   (default 60)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card_helper/card_helper_process.h"
#include "card_helper/event_stream_client.h"

namespace {

using namespace std::chrono_literals;
constexpr double kAimPercent = 0.5;
constexpr int kStreams = 3;

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: idle_cost_bench [seconds]\n");
    return 2;
  }
  dokel::bench::CardHelperProcess helper;
  if (!helper.running()) {
    std::fprintf(stderr, "idle_cost_bench: %s\n", helper.failure().c_str());
    return 1;
  }
  std::vector<std::unique_ptr<dokel::bench::EventStreamClient>> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<dokel::bench::EventStreamClient>(helper.port()));
    if (!streams.back()->waitOpened(10s)) {
      std::fprintf(stderr, "idle_cost_bench: event stream %d did not open\n", i + 1);
      return 1;
    }
  }
  // Start-up work (module loading, the first scans, the token's certificate read) is over by then.
  std::this_thread::sleep_for(3s);

  const std::int64_t cpuBefore = helper.cpuMicros();
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const std::int64_t cpuAfter = helper.cpuMicros();
  const double wallMicros =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wallBefore)
          .count();
  if (cpuBefore < 0 || cpuAfter < 0) {
    std::fprintf(stderr, "idle_cost_bench: the helper stopped answering\n");
    return 1;
  }
  const double cpuMs = static_cast<double>(cpuAfter - cpuBefore) / 1000.0;
  const double percent = 100.0 * static_cast<double>(cpuAfter - cpuBefore) / wallMicros;
  std::printf("idle cost: helper with SoftHSM2 + fake module, %d open event streams, %.1f s\n",
              kStreams, wallMicros / 1e6);
  std::printf("  CPU time %.1f ms = %.3f%% of one core   (aim < %.1f%%)\n", cpuMs, percent,
              kAimPercent);
  return 0;
}
