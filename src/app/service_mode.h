#pragma once

#include <string>
#include <vector>

namespace dokel::app {

// The service mode from the log's opening on: start-up, serving, the tray, shutdown. Returns the
// exit code of a normal end (0); failed starts and the signal path end the process themselves.
int runServiceMode(const std::vector<std::string>& args);

}  // namespace dokel::app
