#include "platform/state_dir.h"

#include <filesystem>

namespace dokel {

std::string helperStateDir(const platform::Environment& env) {
  namespace fs = std::filesystem;
  if (std::string local = env.get("LOCALAPPDATA"); !local.empty()) {
    return (fs::path(local) / "NuvariDokel").string();
  }
  if (std::string profile = env.get("USERPROFILE"); !profile.empty()) {
    return (fs::path(profile) / "AppData" / "Local" / "NuvariDokel").string();
  }
  return (fs::path(platform::fallbackStateBase(env)) / "NuvariDokel").string();
}

std::string helperStateDir() {
  return helperStateDir(platform::processEnvironment());
}

}  // namespace dokel
