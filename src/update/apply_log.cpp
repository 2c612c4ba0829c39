#include "update/apply_log.h"

#include "platform/local_time.h"

namespace dokel::update {

ApplyLog ApplyLog::open(const std::string& path, Clock now) {
  ApplyLog log;
  if (auto file = platform::AppendFile::open(path, 0644)) log.file_ = std::move(*file);
  log.now_ = now ? std::move(now) : [] { return std::chrono::system_clock::now(); };
  return log;
}

void ApplyLog::line(std::string_view message) {
  if (!file_.isOpen()) return;
  // Whole seconds: "2024-03-01T09:30:12+03:00".
  std::string entry =
      platform::formatRfc3339Local(std::chrono::floor<std::chrono::seconds>(now_())) + " ";
  entry += message;
  entry += '\n';
  (void)file_.write(entry);
}

void ApplyLog::close() {
  file_.close();
}

}  // namespace dokel::update
