#include "app/signal_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "app/process_exit.h"
#include "http/exception_log.h"
#include "smartlog/smartlog.h"

namespace dokel::app {
namespace {

// The handler may only do async-signal-safe work: it writes the signal number into a pipe that
// the watcher task reads. A full pipe drops the signal, which is fine: one is enough.
int signalPipeWrite = -1;

void onSignal(int signo) {
  int savedErrno = errno;
  unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = ::write(signalPipeWrite, &byte, 1);
  errno = savedErrno;
}

}  // namespace

void startSignalWatcher(shutdownFn shutdown, std::function<void(int)> endProcess) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // Never block inside the handler.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  signalPipeWrite = fds[1];

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  const int readEnd = fds[0];
  std::thread([readEnd, shutdown = std::move(shutdown), endProcess = std::move(endProcess)] {
    unsigned char byte = 0;
    while (::read(readEnd, &byte, 1) < 0 && errno == EINTR) {
    }
    // The process ends below whatever the shutdown did; an exception must not end it first
    // (and with another exit code) by escaping this task.
    try {
      if (shutdown) shutdown();
    } catch (...) {
      http::logException(smartlog::kStartup, "Kapanış beklenmeyen bir hatayla kesildi", {},
                         std::current_exception());
    }
    try {
      if (endProcess) {
        endProcess(0);
        return;
      }
    } catch (...) {
      http::logException(smartlog::kStartup, "Kapanış beklenmeyen bir hatayla kesildi", {},
                         std::current_exception());
    }
    exitProcess(0);
  }).detach();
}

}  // namespace dokel::app
