#pragma once

#include <string>

namespace dokel::platform {

// One line of PowerShell that shows a toast through the Windows Runtime toast notification
// manager: the ToastText02 template with title and message, and for a non-empty link a protocol
// activation that opens it when the toast is clicked. appId is the notifier's ID, the name under
// which Windows shows the toast. Every text sits in a single-quoted PowerShell string, so single
// quotes are doubled and nothing else is escaped.
std::string windowsToastScript(const std::string& appId, const std::string& title,
                               const std::string& message, const std::string& link);

}  // namespace dokel::platform
