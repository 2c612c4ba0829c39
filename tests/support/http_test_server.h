#pragma once

#include <gtest/gtest.h>

#include "http/listener.h"
#include "http/server.h"

namespace dokel::testing {

// A server on an ephemeral loopback port, serving from construction.
struct TestServer {
  explicit TestServer(http::Handler handler, http::Limits limits = {})
      : server(std::move(handler), limits) {
    auto listener = http::Listener::listen("127.0.0.1", 0);
    EXPECT_TRUE(listener.has_value()) << (listener ? "" : listener.error().text());
    if (!listener) return;
    port = listener->port();
    server.start(std::move(*listener));
  }

  http::Server server;
  int port = 0;
};

}  // namespace dokel::testing
