#pragma once

// A fake "xdg-open" put first on PATH for the lifetime of the object. Each call records its
// arguments in a file of its own, so the test sees exactly how the URL arrived.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dokel::testing {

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
  ScopedTempDir temp_;
  std::string dir_ = temp_.path().string();
  std::optional<ScopedEnv> path_;  // the directory first on PATH
};

// Children of this process that have exited but were not waited for.
std::vector<int> zombieChildren();
// Waits until there are none or the limit passed; returns what is left.
std::vector<int> waitForNoZombies(std::chrono::seconds limit);

}  // namespace dokel::testing
