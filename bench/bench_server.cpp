#include "bench_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/sign_batch_handler.h"
#include "api/sign_handler.h"
#include "cards/reader_aggregator.h"
#include "http/cors_middleware.h"
#include "http/host_middleware.h"
#include "http/listener.h"
#include "http/router.h"
#include "http/server.h"

namespace dokel::bench {
namespace {

[[noreturn]] void serve(const std::string& modulePath, const std::vector<std::string>& extraEnv,
                        int portOut, int keepAlive) {
  for (const auto& assignment : extraEnv) ::putenv(::strdup(assignment.c_str()));
  auto aggregator = cards::newReaderAggregator(
      {modulePath}, cards::ModuleDetection{.catalogue = {}, .discoverModules = [] {
                                             return std::vector<std::string>{};
                                           }});
  http::Router routes;
  routes.handle("/api/sign", "POST", api::signHandler(aggregator));
  routes.handle("/api/sign-batch", "POST", api::signBatchHandler(aggregator));
  auto listener = http::Listener::listen("127.0.0.1", 0);
  if (!listener) std::_Exit(2);
  const int port = listener->port();
  http::Handler handler = http::hostMiddleware(port)(http::corsMiddleware({})(routes.handler()));
  http::Server server(std::move(handler));
  server.start(std::move(*listener));
  if (::write(portOut, &port, sizeof port) != sizeof port) std::_Exit(3);
  char byte;
  while (::read(keepAlive, &byte, 1) > 0) {
  }
  std::_Exit(0);
}

}  // namespace

ServerProcess::ServerProcess(const std::string& modulePath,
                             const std::vector<std::string>& extraEnv) {
  int portPipe[2], alivePipe[2];
  if (::pipe(portPipe) != 0) return;
  if (::pipe(alivePipe) != 0) {
    ::close(portPipe[0]);
    ::close(portPipe[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(portPipe[0]);
    ::close(alivePipe[1]);
    serve(modulePath, extraEnv, portPipe[1], alivePipe[0]);
  }
  ::close(portPipe[1]);
  ::close(alivePipe[0]);
  keepAlive_ = alivePipe[1];
  if (pid_ > 0 && ::read(portPipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
  ::close(portPipe[0]);
}

ServerProcess::~ServerProcess() {
  if (keepAlive_ >= 0) ::close(keepAlive_);
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace dokel::bench
