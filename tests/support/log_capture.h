#pragma once

// Catches what the code under test logs, for the life of the object: the process logger is
// replaced by one that keeps entries in a ring of the test's own and writes no file.

#include <string>
#include <vector>

#include "smartlog/smartlog.h"

namespace dokel::testing {

class LogCapture {
 public:
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture();

  // Every entry, oldest first.
  std::vector<smartlog::Entry> entries() const { return ring_.recent(); }
  // "level|category|message|technical" of every entry, oldest first.
  std::vector<std::string> lines() const;
  // Whether one of lines() is exactly line.
  bool has(const std::string& line) const;

 private:
  smartlog::RingBuffer ring_{500};
};

}  // namespace dokel::testing
