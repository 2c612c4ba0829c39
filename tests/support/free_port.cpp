#include "support/free_port.h"

#include "http/listener.h"

namespace dokel::testing {

int freePort() {
  auto probe = http::Listener::listen("127.0.0.1", 0);
  return probe ? probe->port() : 0;
}

}  // namespace dokel::testing
