#include "platform/system_family.h"

namespace dokel::platform {

bool runningOnWindows() {
  return false;
}

}  // namespace dokel::platform
