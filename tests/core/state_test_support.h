#pragma once

// Catches what the code under test logs, for the life of the object.

#include <memory>
#include <string>
#include <vector>

#include "smartlog/smartlog.h"

namespace dokel::testing {

class CapturedLog {
 public:
  CapturedLog() {
    smartlog::setProcessLogger(std::make_shared<smartlog::SmartLogger>(&ring_, nullptr));
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  ~CapturedLog() { smartlog::resetProcessLogger(); }

  std::vector<smartlog::Entry> entries() const { return ring_.Recent(); }

 private:
  smartlog::RingBuffer ring_{50};
};

}  // namespace dokel::testing
