#pragma once

namespace dokel::platform {

// True when a TCP listener on 127.0.0.1 at port can be opened now (it is closed again at once).
bool canListenOnLoopback(int port);

}  // namespace dokel::platform
