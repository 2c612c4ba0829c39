#include "platform/system_family.h"

namespace dokel::platform {

bool runningOnWindows() {
  return true;
}

}  // namespace dokel::platform
