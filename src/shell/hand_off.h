#pragma once

// The shell hand-off: a process started by a file-manager verb ("--shell", intent, path) hands
// the file to the running helper's local import endpoint and opens the editor page with the
// one-time token. When no helper is listening, the file stays pending and the process becomes
// the helper itself.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "shell/shell_desktop.h"
#include "shell/shell_file.h"

namespace dokel::shell {

inline constexpr std::chrono::seconds kHandOffTimeout{10};
inline constexpr std::size_t kTokenAnswerBytes = 4096;
inline constexpr int kStartAttempts = 10;
inline constexpr std::chrono::milliseconds kStartAttemptPause{500};
// A helper that answers 503 takes a few uploads at once: the file is offered again, after a
// pause that doubles from the first to the longest, until the attempts have taken this long.
inline constexpr std::chrono::milliseconds kBusyFirstPause{100};
inline constexpr std::chrono::milliseconds kBusyLongestPause{2000};
inline constexpr std::chrono::seconds kBusyRetryFor{30};

// Payload of the marker error "helper answered": a running helper was reached, yet the hand-off
// failed. It is only ever the cause of a longer error.
struct HelperAnswered {};
inline bool helperAnswered(const Error& err) {
  return err.has<HelperAnswered>();
}

// What became of a shell request:
//   handled                 finished (handed over, or the user was told why not): exit with 0
//   !handled and pending    no helper listens: start as the helper and deliver the file
//   !handled, no pending    not a shell request: start normally
struct ShellOutcome {
  PendingShellFile pending;
  bool handled = false;
};

// args are the process arguments after the program path.
ShellOutcome takeShellRequest(const std::vector<std::string>& args, const ShellDesktop& desktop,
                              const std::function<int()>& port);
// The same with the configured port.
ShellOutcome takeShellRequest(const std::vector<std::string>& args, const ShellDesktop& desktop);

ShellOutcome handOffShellFile(int port, const std::string& intent, ShellFile file,
                              const ShellDesktop& desktop);

// Uploads the file to the helper on the loopback port and opens the editor page with the token.
// While the helper answers 503 (busy with other uploads) the upload is tried again, for
// kBusyRetryFor at most. A failed exchange is returned as it is; every failure after the helper
// answered carries the HelperAnswered marker. A listener of another user gets nothing: that counts
// as no helper answering. The name is made valid UTF-8 before it is percent-encoded.
Status deliverShellFile(int port, const std::string& intent, const std::string& name,
                        const std::string& data, const ShellDesktop& desktop);

// For a process whose own server could not start: tries the hand-off 10 times, 500 ms apart, in
// case another helper is just starting. True when the file was handled; otherwise the user is
// told that the helper did not start.
bool handOffWhenHelperStarts(const ShellFileRequest& pending, int port, const ShellDesktop& desktop,
                             const Sleeper& sleep = sleepFor);

// A start that failed before the server ran: tells the user when a file was waiting.
void tellStartupFailed(const PendingShellFile& pending, const ShellDesktop& desktop);

// Delivers the file to this process's own, now running server; a failure is logged and shown.
void deliverShellFileAfterStart(int port, const std::string& intent, const std::string& name,
                                const std::string& data, const ShellDesktop& desktop);

// text percent-encoded as a URL query component (a space becomes "+").
std::string queryEscape(std::string_view text);

}  // namespace dokel::shell
