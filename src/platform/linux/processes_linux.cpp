#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "platform/processes.h"

extern char** environ;

namespace dokel::platform {
namespace {

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The child starts with no blocked signals and default actions, whatever this process blocks
// (the signal watcher) or ignores (SIGPIPE for the server).
int resetSignals(SpawnSetup& s, short extraFlags) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, sig);
  int rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &defaults);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        &s.attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
  }
  return rc;
}

std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Waits for a detached child in the background so that it does not stay behind as a zombie.
void reapLater(pid_t pid) {
  try {
    std::thread([pid] { waitFor(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until this process ends.
  }
}

Error startError(const std::string& program, int rc) {
  return Error("start " + program + ": " + std::strerror(rc));
}

}  // namespace

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  SpawnSetup s;
  int rc = resetSignals(s, POSIX_SPAWN_SETSID);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc != 0) return fail(startError(program, rc));

  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  auto argv = argvOf(words);
  pid_t pid = -1;
  rc = ::posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
  if (rc != 0) return fail(startError(program, rc));
  reapLater(pid);
  return {};
}

CommandOutcome runCommand(const std::vector<std::string>& argvIn) {
  CommandOutcome outcome;
  if (argvIn.empty()) {
    outcome.status = fail("run: no program");
    return outcome;
  }
  const std::string& program = argvIn.front();
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    outcome.status = fail(startError(program, errno));
    return outcome;
  }
  SpawnSetup s;
  int rc = resetSignals(s, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, out[1], 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, out[1], 2);

  std::vector<std::string> words = argvIn;
  auto argv = argvOf(words);
  pid_t pid = -1;
  if (rc == 0)
    rc = ::posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    outcome.status = fail(startError(program, rc));
    return outcome;
  }

  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);

  const int status = waitFor(pid);
  if (status >= 0 && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (status < 0) {
    outcome.status = fail("wait " + program + ": " + std::strerror(errno));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    outcome.status = fail("exit status " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    outcome.status = fail("signal " + std::to_string(WTERMSIG(status)));
  }
  return outcome;
}

}  // namespace dokel::platform
