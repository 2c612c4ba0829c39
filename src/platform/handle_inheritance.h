#pragma once

#include <cstdint>

namespace dokel::platform {

// Keeps an open descriptor or handle (a socket, a file) from being inherited by the child
// processes the program starts.
void keepFromChildProcesses(std::uintptr_t handle);

}  // namespace dokel::platform
