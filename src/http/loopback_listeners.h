#pragma once

#include <vector>

#include "core/error.h"
#include "http/listener.h"

namespace dokel::http {

// The helper's port on the loopback: 127.0.0.1 first (its failure is the error), then the same
// port on [::1], IPv6 only. Browsers try ::1 first for "localhost", so a port left free there
// would let another user's listener receive what a page sends to localhost. Without IPv6 loopback
// the helper serves on 127.0.0.1 alone; when another program holds [::1] at that port, that is
// logged with the holder's owner and the helper serves on 127.0.0.1 alone as well.
Result<std::vector<Listener>> listenOnLoopback(int port);

}  // namespace dokel::http
