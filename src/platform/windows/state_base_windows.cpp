#include "platform/state_dir.h"

namespace dokel::platform {

// Without LOCALAPPDATA and USERPROFILE there is no per-user folder to find: the state goes under
// the relative AppData\Local, beside the working directory, as the system's own layout would.
std::string fallbackStateBase(const Environment&) {
  return "AppData\\Local";
}

}  // namespace dokel::platform
