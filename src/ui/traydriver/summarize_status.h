#pragma once

#include <string>

#include "core/status_snapshot.h"

namespace dokel::traydriver {

// The tray's one-line service status.
std::string summarizeStatus(const StatusSnapshot& status);

}  // namespace dokel::traydriver
