#pragma once

// The apply-update process's own log: plain text, one entry per step, each the local time in
// RFC 3339 with its offset, one space, the message and a line feed. When the file cannot be
// opened the run goes on without a log.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace dokel::update {

class ApplyLog {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  ApplyLog() = default;
  // Opens path for appending (created with mode 0644 when missing).
  static ApplyLog open(const std::string& path, Clock now = {});

  void line(std::string_view message);
  void close();

 private:
  platform::AppendFile file_;
  Clock now_;
};

}  // namespace dokel::update
