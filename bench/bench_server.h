#pragma once

// The helper's sign endpoints served from a child process, so that the child's memory is the
// server's alone: the benchmark reads its peak resident size from /proc.

#include <sys/types.h>

#include <string>
#include <vector>

namespace dokel::bench {

class ServerProcess {
 public:
  // Forks a child that loads modulePath into a reader aggregator and serves "/api/sign" and
  // "/api/sign-batch" behind the Host guard and the CORS layer on an ephemeral loopback port.
  // extraEnv ("NAME=value") is set in the child before the module is loaded. Call before the
  // parent starts any thread or loads the module itself.
  ServerProcess(const std::string& modulePath, const std::vector<std::string>& extraEnv = {});
  ~ServerProcess();  // ends the child and waits for it
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int keepAlive_ = -1;  // the child serves until this pipe closes
};

}  // namespace dokel::bench
