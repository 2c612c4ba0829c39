#include "platform/state_dir.h"

#include <initializer_list>
#include <string_view>

namespace dokel::platform {
namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Joined as text: the names are UTF-8, and std::filesystem on Windows would read a narrow string
// in the ANSI code page, turning a profile folder's Turkish letters into others.
std::string joinPath(std::string base, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (!base.empty() && base.back() != '/' && base.back() != kSeparator) base += kSeparator;
    base += name;
  }
  return base;
}

}  // namespace

std::string helperStateDir(const Environment& env) {
  if (std::string local = env.get("LOCALAPPDATA"); !local.empty()) {
    return joinPath(std::move(local), {"NuvariDokel"});
  }
  if (std::string profile = env.get("USERPROFILE"); !profile.empty()) {
    return joinPath(std::move(profile), {"AppData", "Local", "NuvariDokel"});
  }
  return joinPath(fallbackStateBase(env), {"NuvariDokel"});
}

std::string helperStateDir() {
  return helperStateDir(processEnvironment());
}

}  // namespace dokel::platform
