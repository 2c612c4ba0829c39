#include <atomic>
#include <cstdio>
#include <filesystem>

#include "core/utf8_path.h"
#include "platform/files.h"
#include "platform/state_dir.h"
#include "smartlog/rotating_file_writer.h"
#include "smartlog/smartlog.h"

namespace dokel::smartlog {
namespace {

// The placeholder's output: records logged before the real log is open leave no text anywhere.
class DiscardWriter final : public LogWriter {
 public:
  void write(std::string_view) override {}
  void close() override {}
};

std::shared_ptr<SmartLogger> makePlaceholder() {
  static RingBuffer privateRing(1);
  return std::make_shared<SmartLogger>(&privateRing, std::make_unique<DiscardWriter>());
}

// The one logger stays process-wide: every component logs, before the services exist (the shell
// hand-off, start-up's failures) and after they are gone (the end of the process).
std::atomic<std::shared_ptr<SmartLogger>>& processLogger() {
  static std::atomic<std::shared_ptr<SmartLogger>> logger{makePlaceholder()};
  return logger;
}

}  // namespace

SmartLogger::SmartLogger(RingBuffer* rb, std::unique_ptr<LogWriter> writer)
    : rb_(rb), writer_(std::move(writer)) {}

void SmartLogger::append(Entry entry) {
  if (!entry.Time) entry.Time = Clock::now();
  if (rb_ != nullptr) rb_->append(entry);
  if (writer_) {
    std::string line = entry.formatForFile();
    line += '\n';
    writer_->write(line);  // a lost line stays in the ring
  }
}

void SmartLogger::close() {
  if (writer_) writer_->close();
}

// The real logger's ring, which "/api/logs" reads; it lives as long as the logger does.
RingBuffer& sharedRing() {
  static RingBuffer ring(200);
  return ring;
}

Result<std::shared_ptr<SmartLogger>> newLogger(const std::string& path, RingBuffer* rb) {
  const std::string dir = utf8ParentDir(path);
  if (auto st = platform::makeDirs(dir, 0755); !st) return fail(st.error());
  auto logger = std::make_shared<SmartLogger>(rb, std::make_unique<RotatingFileWriter>(path));
  // A directory in the log file's place would leave the helper without a log and silent about
  // it: say so where it can still be seen, on standard error and in the ring ("/api/logs").
  std::error_code ec;
  if (std::filesystem::is_directory(pathFromUtf8(path), ec)) {
    std::fprintf(stderr, "Günlük dosyası yazılamıyor: %s bir klasör\n", path.c_str());
    Entry entry;
    entry.Level = kWarning;
    entry.Category = kGeneral;
    entry.UserMessage = "Günlük dosyası yazılamıyor";
    entry.Technical = "path=" + path + " err=the path is a directory";
    if (rb != nullptr) rb->append(entry);
  }
  return logger;
}

void setProcessLogger(std::shared_ptr<SmartLogger> logger) {
  processLogger().store(logger ? std::move(logger) : makePlaceholder());
}

void resetProcessLogger() {
  processLogger().store(makePlaceholder());
}

void log(std::string_view level, std::string_view category, std::string_view userMessage,
         std::string_view technical) {
  Entry entry;
  entry.Level = level;
  entry.Category = category;
  entry.UserMessage = userMessage;
  entry.Technical = technical;
  processLogger().load()->append(std::move(entry));
}

std::string defaultLogPath() {
  return utf8JoinPath(utf8JoinPath(platform::helperStateDir(), "Logs"), "helper.log");
}

}  // namespace dokel::smartlog
