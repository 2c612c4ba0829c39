#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "platform/termination.h"
#include "platform/windows/session_window.h"
#include "platform/windows/wide_text.h"

namespace dokel::platform {
namespace {

// Process-wide because the console's handler and the session window's procedure are plain C
// callbacks that can reach nothing else.
// A manual-reset event: set once by the first request, it stays set.
HANDLE requestEvent = nullptr;
// Set before requestEvent when the request is the session's end.
std::atomic<bool> sessionEnding{false};

BOOL WINAPI onConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::SetEvent(requestEvent);
      return TRUE;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      sessionEnding = true;
      [[fallthrough]];
    case CTRL_CLOSE_EVENT:
      // Returning lets the system end the process at once; waiting here gives the shutdown its
      // time (the system ends the process after its own grace anyway), and the waiting task
      // ends the process when the shutdown is done.
      ::SetEvent(requestEvent);
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

void onSignal(int signo) {
  ::SetEvent(requestEvent);
  // The C runtime resets the handler to the default after each delivery.
  std::signal(signo, onSignal);
}

}  // namespace

Status catchTerminationRequests() {
  requestEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (requestEvent == nullptr) {
    return fail("CreateEvent: " + windows::systemErrorText(::GetLastError()));
  }
  // A GUI program has no console of its own; started from one, it joins it so that Ctrl+C and
  // closing that console still reach it. Without a console parent this fails, which is fine.
  ::AttachConsole(ATTACH_PARENT_PROCESS);
  if (!::SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    return fail("SetConsoleCtrlHandler: " + windows::systemErrorText(::GetLastError()));
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  // Log-off and WM_CLOSE come as window messages. Without the window those requests keep their
  // default (the process is ended), while the console's and the runtime's still work: not a
  // reason to give up the others.
  (void)windows::startSessionWindow(requestEvent, &sessionEnding);
  return {};
}

TerminationRequest waitForTerminationRequest() {
  ::WaitForSingleObject(requestEvent, INFINITE);
  return sessionEnding ? TerminationRequest::SessionEnd : TerminationRequest::Stop;
}

void discardStandardError() {
  std::fflush(stderr);
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(nul), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(nul);
    return;
  }
  // Both the C runtime's descriptor 2 and the process's standard error handle: libraries may
  // write through either.
  ::_dup2(fd, 2);
  ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(2)));
  ::_close(fd);
}

}  // namespace dokel::platform
