#include <windows.h>

#include "platform/handle_inheritance.h"

namespace dokel::platform {

void keepFromChildProcesses(std::uintptr_t handle) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace dokel::platform
