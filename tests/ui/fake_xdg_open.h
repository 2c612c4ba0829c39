#pragma once

// A fake "xdg-open" put first on PATH for the lifetime of the object. Each call records its
// arguments in a file of its own, so the test sees exactly how the URL arrived.

#include <chrono>
#include <string>
#include <vector>

namespace dokel::test {

class FakeXdgOpen {
 public:
  FakeXdgOpen();
  ~FakeXdgOpen();
  FakeXdgOpen(const FakeXdgOpen&) = delete;
  FakeXdgOpen& operator=(const FakeXdgOpen&) = delete;

  // The argument lists of the calls recorded so far (in no particular order).
  std::vector<std::vector<std::string>> calls() const;
  // Waits until at least count calls were recorded or the limit passed; returns the calls.
  std::vector<std::vector<std::string>> waitForCalls(std::size_t count,
                                                     std::chrono::seconds limit) const;

 private:
  std::string dir_;
  std::string oldPath_;
};

// Children of this process that have exited but were not waited for.
std::vector<int> zombieChildren();
// Waits until there are none or the limit passed; returns what is left.
std::vector<int> waitForNoZombies(std::chrono::seconds limit);

}  // namespace dokel::test
