#include "platform/open_url.h"

#include "platform/processes.h"

namespace dokel::platform {

// xdg-open hands the URL to the desktop's browser. It is started detached: in a session of its
// own, with default signal handling (the helper blocks and ignores some), and reaped once done.
Status openUrl(const std::string& url) {
  return startDetached("xdg-open", {url});
}

}  // namespace dokel::platform
