#pragma once

#include <string>

#include "platform/environment.h"

namespace dokel::platform {

// The per-user state directory: LOCALAPPDATA/NuvariDokel; when LOCALAPPDATA is empty,
// USERPROFILE/AppData/Local/NuvariDokel; when both are empty, the system's own per-user base
// (fallbackStateBase) joined with NuvariDokel. Never fails, creates nothing.
std::string helperStateDir(const Environment& env);
std::string helperStateDir();

// Where per-user state goes when neither LOCALAPPDATA nor USERPROFILE is set. On Linux the XDG
// state base ($XDG_STATE_HOME, else $HOME/.local/state); on Windows the relative AppData\Local.
std::string fallbackStateBase(const Environment& env);

}  // namespace dokel::platform
