#include <filesystem>

#include "platform/state_dir.h"

namespace dokel::platform {

// Per-user state belongs under the XDG state base rather than beside the current directory.
std::string fallbackStateBase(const Environment& env) {
  if (std::string xdg = env.get("XDG_STATE_HOME"); !xdg.empty()) return xdg;
  return (std::filesystem::path(env.get("HOME")) / ".local" / "state").string();
}

}  // namespace dokel::platform
