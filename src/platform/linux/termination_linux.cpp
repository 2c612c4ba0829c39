#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/termination.h"

namespace dokel::platform {
namespace {

// The handler may only do async-signal-safe work: it writes the signal number into a pipe that
// the waiting task reads. A full pipe drops the signal, which is fine: one is enough.
// Process-wide because a signal handler can reach nothing else.
int signalPipeRead = -1;
int signalPipeWrite = -1;

void onSignal(int signo) {
  int savedErrno = errno;
  unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = ::write(signalPipeWrite, &byte, 1);
  errno = savedErrno;
}

}  // namespace

Status catchTerminationRequests() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  // Never block inside the handler.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  signalPipeRead = fds[0];
  signalPipeWrite = fds[1];

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  return {};
}

TerminationRequest waitForTerminationRequest() {
  unsigned char byte = 0;
  while (::read(signalPipeRead, &byte, 1) < 0 && errno == EINTR) {
  }
  // The session's end reaches a Linux program as SIGTERM, like any other stop; its tray item goes
  // with its bus connection either way.
  return TerminationRequest::Stop;
}

void discardStandardError() {
  int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0) return;
  std::fflush(stderr);
  ::dup2(devNull, STDERR_FILENO);
  ::close(devNull);
}

}  // namespace dokel::platform
