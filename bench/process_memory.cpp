#include "process_memory.h"

#include <fstream>
#include <sstream>
#include <string>

namespace dokel::bench {
namespace {

std::uint64_t statusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      std::istringstream values(line.substr(field.size() + 1));
      std::uint64_t kib = 0;
      values >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

}  // namespace

std::uint64_t residentBytes(pid_t pid) {
  return statusField(pid, "VmRSS");
}
std::uint64_t peakResidentBytes(pid_t pid) {
  return statusField(pid, "VmHWM");
}

bool resetPeak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace dokel::bench
