#pragma once

// How a certificate warning reaches the user: a toast with a link, shown from a task of its own
// so that the card watcher never waits for it.

#include <functional>
#include <string>

#include "certexpiry/cert_warnings.h"
#include "core/error.h"

namespace dokel::certexpiry {

// Shows a toast with a link (the desktop's notifyLink).
using ToastFn = std::function<Status(const std::string& title, const std::string& message,
                                     const std::string& link)>;

// The tracker's notify function over toast: each warning starts a task that shows the toast and
// logs a failure ("Sertifika uyarısı gösterilemedi"). An empty toast gives an empty function,
// so that no warning is shown.
NotifyFn notifyCertWarning(ToastFn toast);

}  // namespace dokel::certexpiry
