#pragma once

// The helper executable run as a child process: a copy of it sits in a temporary directory with
// its own "appsettings.json", and LOCALAPPDATA points at the same temporary directory.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/listener.h"
#include "support/desktop/fake_xdg_open.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

extern char** environ;

namespace dokel::app {

namespace fs = std::filesystem;
using dokel::testing::freePort;
using namespace std::chrono_literals;

class HelperProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    fs::create_directories(dir_ / "bin");
    exe_ = dir_ / "bin" / "nuvaridokel-helper";
    fs::copy_file(DOKEL_HELPER_PATH, exe_);
    localAppData_ = dir_ / "appdata";
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitExit();
    }
  }

  void writeSettings(const std::string& json) {
    std::ofstream(dir_ / "bin" / "appsettings.json") << json;
  }
  static std::string portSettings(int port) {
    return R"({"NuvariDokelService":{"Port":)" + std::to_string(port) + "}}";
  }
  // The settings startServing writes for port; a test with more to configure replaces it.
  virtual std::string settingsFor(int port) const { return portSettings(port); }

  // Starts the copy with LOCALAPPDATA set and the stand-in "xdg-open" first on PATH; its
  // standard error goes into a pipe. Without desktopEnv_ it runs headless (no display and no
  // session bus of the machine's desktop, whatever the test runner has).
  void launch() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      bool replaced = false;
      for (const char* name : {"LOCALAPPDATA=", "PATH=", "DISPLAY=", "WAYLAND_DISPLAY=",
                               "DBUS_SESSION_BUS_ADDRESS="}) {
        replaced = replaced || entry.starts_with(name);
      }
      if (!replaced) env.emplace_back(entry);
    }
    env.push_back("LOCALAPPDATA=" + localAppData_.string());
    // No test may open a real browser: the stand-in "xdg-open" is first on this PATH.
    const char* searchPath = ::getenv("PATH");
    env.push_back("PATH=" + std::string(searchPath ? searchPath : "/usr/bin:/bin"));
    env.insert(env.end(), desktopEnv_.begin(), desktopEnv_.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int errPipe[2];
    ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    std::string path = exe_.string();
    char* argv[] = {path.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errPipe[1]);
    stderrFd_ = errPipe[0];
  }

  // The exit code, or 128 + signal number when a signal ended it.
  int waitExit() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string stderrText() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(stderrFd_, buf, sizeof buf)) > 0) text.append(buf, n);
    ::close(stderrFd_);
    return text;
  }

  // True once the child has its SIGINT and SIGTERM handlers in place (the kernel lists caught
  // signals in /proc/<pid>/status).
  bool watchesSignals() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (!line.starts_with("SigCgt:")) continue;
      unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
      return (caught & wanted) == wanted;
    }
    return false;
  }

  // Starts the helper on a free port and waits until it serves there and watches signals.
  // Returns the port, or 0. A parallel test may take the chosen port first; then the helper
  // ends with "port in use" and another port is tried.
  // keepState keeps the state directory of an earlier start (its log and markers).
  int startServing(bool keepState = false) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::error_code ec;
      if (!keepState) fs::remove_all(localAppData_, ec);
      const int port = freePort();
      writeSettings(settingsFor(port));
      launch();
      const std::string serving = "addr=127.0.0.1:" + std::to_string(port) + ")";
      for (int poll = 0; poll < 3000; ++poll) {
        int status;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          stderrText();
          break;
        }
        if (watchesSignals() && logText().find(serving) != std::string::npos) return port;
        std::this_thread::sleep_for(10ms);
      }
    }
    return 0;
  }

  fs::path logFile() const { return localAppData_ / "NuvariDokel" / "Logs" / "helper.log"; }
  std::string logText() const {
    std::ifstream in(logFile());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // What the helper asked xdg-open for, one call a line (its arguments joined by spaces).
  std::string openedUrls() const {
    std::string text;
    for (const auto& call : xdgOpen_.calls()) {
      for (std::size_t i = 0; i < call.size(); ++i) text += (i > 0 ? " " : "") + call[i];
      text += "\n";
    }
    return text;
  }

  dokel::testing::ScopedTempDir temp_;  // removed after the process is gone
  dokel::testing::FakeXdgOpen xdgOpen_;
  fs::path dir_, exe_, localAppData_;
  std::vector<std::string> desktopEnv_;  // "NAME=value" entries of a desktop session
  pid_t pid_ = -1;
  int stderrFd_ = -1;
};

}  // namespace dokel::app
