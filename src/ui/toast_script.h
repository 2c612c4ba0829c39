#pragma once

#include <string>

namespace dokel::ui {

// The toast notifier's ID: the product name under which Windows shows the helper's toasts.
inline constexpr const char* kToastNotifierId = "Nuvari DOKEL Helper";

// One line of PowerShell that shows a toast through the Windows Runtime toast notification
// manager: the ToastText02 template with title and message, and for a non-empty link a protocol
// activation that opens it when the toast is clicked. Every text sits in a single-quoted
// PowerShell string, so single quotes are doubled and nothing else is escaped.
std::string toastScript(const std::string& title, const std::string& message,
                        const std::string& link);

}  // namespace dokel::ui
