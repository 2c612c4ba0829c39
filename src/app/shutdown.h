#pragma once

#include <chrono>
#include <functional>

#include "core/error.h"

namespace dokel::app {

// The process's shutdown function: takes nothing, returns nothing.
using ShutdownFn = std::function<void()>;

// Stops the HTTP server within a grace period (http::Server::shutdown).
using ServerStopper = std::function<Status(std::chrono::milliseconds grace)>;

inline constexpr std::chrono::milliseconds kShutdownGrace{5000};

// The shutdown function around the server: its body (log "Kapanış başlatıldı", graceful stop,
// a warning when requests outlived the grace, "Durduruldu") runs on the first call only; a
// caller that arrives meanwhile waits until it has finished; later calls return at once.
ShutdownFn makeShutdownFunction(ServerStopper stopServer,
                                std::chrono::milliseconds grace = kShutdownGrace);

}  // namespace dokel::app
