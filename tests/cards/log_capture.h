#pragma once

// Collects the process log's records while a test runs.

#include <memory>
#include <string>
#include <vector>

#include "smartlog/smartlog.h"

namespace dokel::testing {

class LogCapture {
 public:
  LogCapture() : ring_(500) {
    smartlog::setProcessLogger(
        std::make_shared<smartlog::SmartLogger>(&ring_, std::make_unique<NoFile>()));
  }
  ~LogCapture() { smartlog::resetProcessLogger(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<smartlog::Entry> entries() const { return ring_.Recent(); }

 private:
  struct NoFile final : smartlog::LogWriter {
    void write(std::string_view) override {}
    void close() override {}
  };
  smartlog::RingBuffer ring_;
};

}  // namespace dokel::testing
