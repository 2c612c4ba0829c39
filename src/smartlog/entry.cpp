#include <nlohmann/json.hpp>

#include "core/time_format.h"
#include "platform/local_time.h"
#include "smartlog/smartlog.h"

namespace dokel::smartlog {
namespace {

// The file's level column is always five characters wide.
std::string_view levelColumn(std::string_view level) {
  if (level == kWarning) return "WARN ";
  if (level == kError) return "ERROR";
  if (level == kDebug) return "DEBUG";
  return "INFO ";
}

}  // namespace

std::string Entry::formatForFile() const {
  std::string line = formatUtcMillis(Time.value_or(Clock::now()));
  line += ' ';
  line += levelColumn(Level);
  line += " [";
  line += Category;
  line += "] ";
  line += UserMessage;
  if (!Technical.empty()) {
    line += " (technical: ";
    line += Technical;
    line += ')';
  }
  return line;
}

nlohmann::ordered_json toJson(const Entry& entry) {
  nlohmann::ordered_json j;
  j["time"] = platform::formatRfc3339Local(entry.Time.value_or(Clock::now()));
  j["level"] = entry.Level;
  j["category"] = entry.Category;
  j["userMessage"] = entry.UserMessage;
  if (!entry.Technical.empty()) j["technical"] = entry.Technical;
  return j;
}

}  // namespace dokel::smartlog
