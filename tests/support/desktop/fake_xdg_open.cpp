#include "support/desktop/fake_xdg_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace dokel::testing {
namespace fs = std::filesystem;

namespace {

// Polls for a condition brought about by another process; the pause only spaces the looks.
template <class F>
auto pollUntil(std::chrono::seconds limit, F look) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto [done, value] = look();
    if (done || std::chrono::steady_clock::now() > deadline) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

FakeXdgOpen::FakeXdgOpen() {
  fs::create_directory(dir_ + "/calls");
  {
    // The count first, then one argument a line: an argument split in two shows as a wrong count.
    std::ofstream script(dir_ + "/xdg-open");
    script << "#!/bin/sh\n"
           << "out=\"" << dir_ << "/calls/$$\"\n"
           << "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
           << "> \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
  }
  ::chmod((dir_ + "/xdg-open").c_str(), 0755);
  const char* path = std::getenv("PATH");
  path_.emplace("PATH", (dir_ + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str());
}

FakeXdgOpen::~FakeXdgOpen() = default;

std::vector<std::vector<std::string>> FakeXdgOpen::calls() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& entry : fs::directory_iterator(dir_ + "/calls")) {
    if (entry.path().extension() == ".tmp") continue;
    std::ifstream in(entry.path());
    std::string count;
    std::getline(in, count);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    // An argument holding a line feed would read as two: the count tells.
    if (count != std::to_string(args.size())) args.insert(args.begin(), "argument count " + count);
    out.push_back(std::move(args));
  }
  return out;
}

std::vector<std::vector<std::string>> FakeXdgOpen::waitForCalls(std::size_t count,
                                                                std::chrono::seconds limit) const {
  return pollUntil(limit, [&] {
    auto c = calls();
    return std::pair{c.size() >= count, c};
  });
}

std::vector<int> zombieChildren() {
  std::vector<int> out;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (comm) state ppid ...": the command may hold spaces, so read after its last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (state == "Z" && ppid == self) out.push_back(std::stoi(entry.path().filename().string()));
  }
  return out;
}

std::vector<int> waitForNoZombies(std::chrono::seconds limit) {
  return pollUntil(limit, [] {
    auto z = zombieChildren();
    return std::pair{z.empty(), z};
  });
}

}  // namespace dokel::testing
