#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"

namespace dokel::smartlog {

using Clock = std::chrono::system_clock;

// Levels and categories are plain texts; these are the values the program uses.
inline constexpr const char* kInfo = "info";
inline constexpr const char* kWarning = "warning";
inline constexpr const char* kError = "error";
inline constexpr const char* kDebug = "debug";

inline constexpr const char* kStartup = "startup";
inline constexpr const char* kHttp = "http";
inline constexpr const char* kPkcs11 = "pkcs11";
inline constexpr const char* kUi = "ui";
inline constexpr const char* kGeneral = "general";
inline constexpr const char* kUpdate = "update";

// One structured log record.
struct Entry {
  std::optional<Clock::time_point> Time;  // empty: the logger fills in "now"
  std::string Level;
  std::string Category;
  std::string UserMessage;
  std::string Technical;  // omitted from JSON and the file line when empty

  // "2025-03-05T14:07:09.123Z INFO  [pkcs11] message (technical: ...)", without a line feed.
  std::string formatForFile() const;
};

// The record as "/api/logs" shows it: "time" (RFC 3339, local zone), "level", "category",
// "userMessage" and, when not empty, "technical".
nlohmann::ordered_json toJson(const Entry& entry);

// Fixed-capacity ring of the most recent records.
class RingBuffer {
 public:
  explicit RingBuffer(std::size_t size);  // a size of 0 is taken as 1
  void append(const Entry& entry);
  std::vector<Entry> recent() const;  // oldest first, always a fresh list

 private:
  mutable std::mutex mu_;
  std::unique_ptr<Entry[]> entries_;
  std::size_t size_;
  std::size_t head_ = 0;
  bool full_ = false;
};

// The shared 200-entry ring, created at process start.
RingBuffer& sharedRing();

// Where the log lines go (the rotating file in the product).
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual void write(std::string_view line) = 0;  // errors are swallowed
  virtual void close() = 0;
};

class SmartLogger {
 public:
  SmartLogger(RingBuffer* rb, std::unique_ptr<LogWriter> writer);
  void append(Entry entry);
  void close();

 private:
  RingBuffer* rb_;
  std::unique_ptr<LogWriter> writer_;
};

// Creates the log file's directory (0755) and a logger writing to the rotating file at path
// (opened lazily at the first write) and to rb. The error is the directory's.
Result<std::shared_ptr<SmartLogger>> newLogger(const std::string& path, RingBuffer* rb);

// Replaces the process-wide logger (initially a placeholder that keeps nothing visible).
// Done once at start-up, before the tasks that log are started; safe from any task anyway.
void setProcessLogger(std::shared_ptr<SmartLogger> logger);
// Restores the placeholder (tests).
void resetProcessLogger();

// Every log call of the program goes through these.
void log(std::string_view level, std::string_view category, std::string_view userMessage,
         std::string_view technical = {});
inline void info(std::string_view c, std::string_view m, std::string_view t = {}) {
  log(kInfo, c, m, t);
}
inline void warning(std::string_view c, std::string_view m, std::string_view t = {}) {
  log(kWarning, c, m, t);
}
inline void error(std::string_view c, std::string_view m, std::string_view t = {}) {
  log(kError, c, m, t);
}
inline void debug(std::string_view c, std::string_view m, std::string_view t = {}) {
  log(kDebug, c, m, t);
}

// LOCALAPPDATA (or USERPROFILE\AppData\Local, or the XDG state base on Linux) +
// NuvariDokel/Logs/helper.log.
std::string defaultLogPath();

}  // namespace dokel::smartlog
