#include "support/log_capture.h"

#include <algorithm>
#include <memory>

namespace dokel::testing {

LogCapture::LogCapture() {
  smartlog::setProcessLogger(std::make_shared<smartlog::SmartLogger>(&ring_, nullptr));
}

LogCapture::~LogCapture() {
  smartlog::resetProcessLogger();
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (const auto& e : ring_.recent()) {
    out.push_back(e.Level + "|" + e.Category + "|" + e.UserMessage + "|" + e.Technical);
  }
  return out;
}

bool LogCapture::has(const std::string& line) const {
  const std::vector<std::string> all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace dokel::testing
