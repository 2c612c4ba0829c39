#include "support/desktop/desktop_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace dokel::testing {
namespace {

using namespace std::chrono_literals;

bool onPath(const std::string& program) {
  std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool runsQuietly(const std::vector<std::string>& argv) {
  Child c = spawnChild(argv, environmentWith({}, {}), false, false);
  if (c.pid < 0) return false;
  int status = 0;
  while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void Child::stop() {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  in = out = -1;
}

Child spawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 bool pipeStdin, bool pipeStdout, int extraFd) {
  Child child;
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  if (pipeStdin && ::pipe2(inPipe, O_CLOEXEC) != 0) return child;
  if (pipeStdout && ::pipe2(outPipe, O_CLOEXEC) != 0) return child;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipeStdin) posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
  if (pipeStdout) posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
  // The tools' own chatter stays out of the test output.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> args = argv, envCopy = env;
  std::vector<char*> argp, envp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : envCopy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipeStdin) ::close(inPipe[0]);
  if (pipeStdout) ::close(outPipe[1]);
  if (rc != 0) {
    if (pipeStdin) ::close(inPipe[1]);
    if (pipeStdout) ::close(outPipe[0]);
    return child;
  }
  child.pid = pid;
  child.in = pipeStdin ? inPipe[1] : -1;
  child.out = pipeStdout ? outPipe[0] : -1;
  return child;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& drop,
                                         const std::vector<std::string>& add) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool dropped = false;
    for (const auto& name : drop) dropped = dropped || entry.starts_with(name + "=");
    for (const auto& a : add) dropped = dropped || entry.starts_with(a.substr(0, a.find('=') + 1));
    if (!dropped) env.emplace_back(entry);
  }
  env.insert(env.end(), add.begin(), add.end());
  return env;
}

std::optional<std::string> readLine(int fd, std::string& buffer,
                                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string DesktopSession::missingTools() {
  for (const char* tool : {"Xvfb", "dbus-daemon"}) {
    if (!onPath(tool)) return std::string(tool) + " not found";
  }
  if (!runsQuietly({"/usr/bin/python3", "-c", "import dbus, dbus.service, gi"})) {
    return "/usr/bin/python3 with dbus and gi not found";
  }
  return {};
}

DesktopSession::~DesktopSession() {
  watcher_.stop();
  bus_.stop();
  xserver_.stop();
}

std::string DesktopSession::start() {
  // Xvfb picks a free display itself and writes its number to fd 3 once it accepts clients.
  int displayPipe[2];
  if (::pipe2(displayPipe, O_CLOEXEC) != 0) return "pipe";
  xserver_ =
      spawnChild({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                 environmentWith({}, {}), false, false, displayPipe[1]);
  ::close(displayPipe[1]);
  std::string buffer;
  auto number = readLine(displayPipe[0], buffer, 30s);
  ::close(displayPipe[0]);
  if (xserver_.pid < 0 || !number || number->empty()) return "Xvfb did not start";
  display_ = ":" + *number;

  int addressPipe[2];
  if (::pipe2(addressPipe, O_CLOEXEC) != 0) return "pipe";
  bus_ = spawnChild({"dbus-daemon", "--session", "--nofork", "--print-address=3"},
                    environmentWith({}, {}), false, false, addressPipe[1]);
  ::close(addressPipe[1]);
  buffer.clear();
  auto address = readLine(addressPipe[0], buffer, 30s);
  ::close(addressPipe[0]);
  if (bus_.pid < 0 || !address || address->empty()) return "dbus-daemon did not start";
  busAddress_ = *address;

  watcher_ =
      spawnChild({"/usr/bin/python3", std::string(DOKEL_SNI_WATCHER)}, environment(), true, true);
  if (watcher_.pid < 0) return "the watcher did not start";
  if (!next("ready")) return "the watcher did not take its name";
  return {};
}

std::vector<std::string> DesktopSession::environment() const {
  return environmentWith({"WAYLAND_DISPLAY"}, desktopVariables());
}

std::vector<std::string> DesktopSession::desktopVariables() const {
  // NO_AT_BRIDGE: no accessibility bus is started for GTK on this private desktop.
  return {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "NO_AT_BRIDGE=1"};
}

std::optional<nlohmann::json> DesktopSession::next(const std::string& event,
                                                   std::chrono::milliseconds timeout) {
  for (auto it = backlog_.begin(); it != backlog_.end(); ++it) {
    if (it->value("event", "") != event) continue;
    nlohmann::json report = std::move(*it);
    backlog_.erase(it);
    return report;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto line = readLine(watcher_.out, watcherBuffer_, std::max(left, 0ms));
    if (!line) return std::nullopt;
    auto report = nlohmann::json::parse(*line, nullptr, false);
    if (report.is_discarded()) continue;
    if (report.value("event", "") == event) return report;
    if (report.value("event", "") == "error") return std::nullopt;
    backlog_.push_back(std::move(report));
  }
}

void DesktopSession::command(const std::string& line) {
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(watcher_.in, text.data(), text.size());
}

std::optional<std::vector<std::string>> DesktopSession::visibleLabels() {
  command("layout");
  auto layout = next("layout");
  if (!layout) return std::nullopt;
  std::vector<std::string> labels;
  for (const auto& item : (*layout)["items"]) {
    if (!item["visible"].get<bool>()) continue;
    labels.push_back(item["type"] == "separator" ? "-" : item["label"].get<std::string>());
  }
  return labels;
}

}  // namespace dokel::testing
