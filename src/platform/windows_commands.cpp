#include "platform/windows_commands.h"

namespace dokel::platform {

std::vector<std::string> windowsStartArguments(const std::string& url) {
  return {"cmd", "/c", "start", "", url};
}

std::vector<std::string> powershellArguments(const std::string& script) {
  return {"powershell", "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
          "-Command",   script};
}

namespace {

std::string quoteArgument(const std::string& arg) {
  if (arg.empty()) return "\"\"";
  if (arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself is escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so that they do not escape it.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace

std::string windowsCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    line += quoteArgument(arguments[i]);
  }
  return line;
}

}  // namespace dokel::platform
