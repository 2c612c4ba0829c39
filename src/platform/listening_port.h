#pragma once

#include <cstdint>

#include "core/error.h"

namespace dokel::platform {

// Sets the address options of a listening TCP socket before it is bound, so that the port is this
// process's alone while it listens: on Linux, SO_REUSEADDR lets a restarted helper bind while old
// connections linger in TIME_WAIT (a port that another process listens on is still refused); on
// Windows, where SO_REUSEADDR would let a second process take over a port in use,
// SO_EXCLUSIVEADDRUSE keeps it ours.
Status claimListeningAddress(std::uintptr_t socket);

}  // namespace dokel::platform
