#include "platform/open_url.h"
#include "platform/windows/system_programs.h"
#include "platform/windows_commands.h"

namespace dokel::platform {

// cmd's start opens the URL with the user's default browser; the child is not waited for.
Status openUrl(const std::string& url) {
  auto started = windows::startHiddenDesktopProgram(windowsStartArguments(url));
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace dokel::platform
