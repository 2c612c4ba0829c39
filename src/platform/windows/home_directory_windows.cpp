#include "platform/home_directory.h"

#include "platform/environment.h"

namespace dokel::platform {

std::string homeDirectory() {
  return processEnvironment().get("USERPROFILE");
}

}  // namespace dokel::platform
