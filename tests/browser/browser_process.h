#pragma once

// A headless Chromium started for one test and ended with it.

#include <sys/types.h>

#include <string>

namespace dokel::testing {

// The Chromium executable of this machine, or "" when there is none.
std::string findChromium();

class HeadlessBrowser {
 public:
  // Opens url in a fresh profile under profileDir.
  HeadlessBrowser(const std::string& executable, const std::string& profileDir,
                  const std::string& url);
  // Ends the browser and every process it started, and waits for it.
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace dokel::testing
