#pragma once

// The command lines of the Windows desktop operations. They are plain text work, kept apart from
// the process start so that they can be checked on any system.

#include <string>
#include <vector>

namespace dokel::platform {

// The browser start: "cmd" "/c" "start" "" url. The empty argument is the window title that
// start expects before its target, so that the URL is never taken for a title.
std::vector<std::string> windowsStartArguments(const std::string& url);

// The toast: "powershell" "-NoProfile" "-NonInteractive" "-WindowStyle" "Hidden" "-Command" script.
std::vector<std::string> powershellArguments(const std::string& script);

// Joins arguments into one command line that the usual Windows argument parsing splits back into
// the same arguments: an argument with no space, tab or double quote stays as it is, an empty one
// becomes "", any other is double-quoted with its quotes and the backslashes before them escaped.
std::string windowsCommandLine(const std::vector<std::string>& arguments);

}  // namespace dokel::platform
