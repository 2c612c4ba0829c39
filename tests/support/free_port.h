#pragma once

// A loopback port that nothing listens on at the moment of the call.

namespace dokel::testing {

// The port the system handed to a listener on 127.0.0.1 that is closed again at once; 0 when
// none could be opened. Another program may take it before the test does: use it only for
// something that must be started on a fixed port (a child process, a settings file).
int freePort();

}  // namespace dokel::testing
