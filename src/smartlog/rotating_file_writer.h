#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/files.h"
#include "smartlog/smartlog.h"

namespace dokel::smartlog {

// Appends lines to a log file that is renamed to a time-stamped backup before a write would take
// it beyond maxBytes. Backups sit beside the file as <stem>-YYYY-MM-DDTHH-MM-SS.mmm<ext> (UTC
// time of the rotation); at most kMaxBackups stay and none older than kMaxAge. The file is opened
// at the first write and kept open; an existing file is appended to. Writes are serialised here.
class RotatingFileWriter final : public LogWriter {
 public:
  static constexpr std::uint64_t kDefaultMaxBytes = 5ull * 1024 * 1024;
  static constexpr std::size_t kMaxBackups = 3;
  static constexpr std::chrono::hours kMaxAge{24 * 30};

  using NowFn = std::function<Clock::time_point()>;

  explicit RotatingFileWriter(std::string path, std::uint64_t maxBytes = kDefaultMaxBytes,
                              NowFn now = {});

  void write(std::string_view bytes) override;  // the error of writeChecked is dropped
  void close() override;

  // Writes bytes whole, rotating first when needed. Bytes longer than maxBytes are refused.
  Status writeChecked(std::string_view bytes);

  // The backup name for a rotation at time t.
  std::string backupPath(Clock::time_point t) const;

 private:
  Status openExistingOrNewLocked(std::uint64_t incoming);
  Status rotateLocked();
  void pruneBackupsLocked();

  std::mutex mu_;
  const std::string path_;
  const std::uint64_t maxBytes_;
  const NowFn now_;
  platform::AppendFile file_;
  std::uint64_t size_ = 0;
};

}  // namespace dokel::smartlog
