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
#include <thread>

#include "http/listener.h"
#include "http/test_client.h"

extern char** environ;

namespace dokel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HelperProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dokel-helper-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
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
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void writeSettings(const std::string& json) {
    std::ofstream(dir_ / "bin" / "appsettings.json") << json;
  }
  static std::string portSettings(int port) {
    return R"({"NuvariDokelService":{"Port":)" + std::to_string(port) + "}}";
  }

  // Starts the copy with LOCALAPPDATA set; its standard error goes into a pipe.
  void launch() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("LOCALAPPDATA=")) env.emplace_back(*e);
    }
    env.push_back("LOCALAPPDATA=" + localAppData_.string());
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
  int startServing() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::error_code ec;
      fs::remove_all(localAppData_, ec);
      const int port = freePort();
      writeSettings(portSettings(port));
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

  static int freePort() {
    auto probe = http::Listener::Listen("127.0.0.1", 0);
    return probe ? probe->port() : 0;
  }

  fs::path dir_, exe_, localAppData_;
  pid_t pid_ = -1;
  int stderrFd_ = -1;
};

TEST_F(HelperProcessTest, ServesUntilASignalThenStopsWithExitCode0) {
  for (int signo : {SIGTERM, SIGINT}) {
    const int port = startServing();
    ASSERT_NE(port, 0) << logText();

    auto health = testing::exchange(port, "GET", "/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "{\"status\":\"ok\",\"version\":\"1.0.6\"}\n");
    auto logs = testing::exchange(port, "GET", "/api/logs");
    ASSERT_TRUE(logs);
    EXPECT_NE(logs->body.find("\"userMessage\":\"Nuvari DOKEL Helper başladı\""),
              std::string::npos);
    EXPECT_NE(logs->body.find("\"technical\":\"addr=127.0.0.1:" + std::to_string(port) + "\""),
              std::string::npos);

    ASSERT_EQ(::kill(pid_, signo), 0);
    EXPECT_EQ(waitExit(), 0) << signo;
    EXPECT_EQ(stderrText(), "");  // nothing reaches the standard error stream once the log is open

    std::string log = logText();
    auto started =
        log.find("INFO  [startup] Nuvari DOKEL Helper başladı (technical: version=1.0.6");
    auto serving = log.find("INFO  [http] HTTP sunucu çalışıyor (technical: addr=127.0.0.1:");
    auto closing = log.find("INFO  [startup] Kapanış başlatıldı\n");
    auto stopped = log.find("INFO  [startup] Durduruldu\n");
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(started, serving) << log;
    EXPECT_LT(serving, closing) << log;
    EXPECT_LT(closing, stopped) << log;
    EXPECT_EQ(log.find("Bağlantılar tamamlanamadan"), std::string::npos) << log;
  }
}

TEST_F(HelperProcessTest, HostileRequestsAreRefusedAndTheHelperKeepsServing) {
  const int port = startServing();
  ASSERT_NE(port, 0) << logText();
  const std::string huge(70'000, 'a');
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"long header name", testing::rawRequest(port, "GET", "/api/health", {"X" + huge + ": 1"}),
       431},
      {"long header value", testing::rawRequest(port, "GET", "/api/health", {"X-A: " + huge}), 431},
      {"browser preflight",
       testing::rawRequest(port, "OPTIONS", "/api/sign",
                           {"Origin: https://any.example", "Access-Control-Request-Method: POST",
                            "Access-Control-Request-Headers: " + huge}),
       431},
      {"smuggled request",
       "POST /api/health HTTP/1.1\r\n" + host +
           "Transfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\nGET /api/logs HTTP/1.1\r\n" + host +
           "\r\n",
       400},
  };
  for (const auto& c : cases) {
    testing::TestConnection conn(port);
    ASSERT_TRUE(conn.send(c.request)) << c.name;
    auto reply = conn.readReply();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_TRUE(conn.waitForClose()) << c.name;
    auto health = testing::exchange(port, "GET", "/api/health");
    ASSERT_TRUE(health) << c.name;
    EXPECT_EQ(health->status, 200) << c.name;
  }

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(waitExit(), 0);
  const std::string log = logText();
  const std::string refusal = "WARN  [http] HTTP isteği reddedildi (technical: remote=127.0.0.1:";
  std::size_t refusals = 0;
  for (auto at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, std::size(cases)) << log;
  EXPECT_EQ(log.find("aaaa"), std::string::npos);
}

TEST_F(HelperProcessTest, PortOutOfRangeEndsWithExitCode1) {
  writeSettings(portSettings(70000));
  launch();
  EXPECT_EQ(waitExit(), 1);
  std::string log = logText();
  EXPECT_NE(log.find("INFO  [startup] Nuvari DOKEL Helper başladı"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR [startup] Yapılandırma dosyası okunamadı (technical: path=" +
                     (dir_ / "bin" / "appsettings.json").string() +
                     " err=geçersiz port 70000: 0-65535 aralığında olmalı)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("HTTP sunucu"), std::string::npos) << log;
}

TEST_F(HelperProcessTest, PortInUseEndsWithExitCode1) {
  auto taken = http::Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(taken);
  writeSettings(portSettings(taken->port()));
  launch();
  EXPECT_EQ(waitExit(), 1);
  std::string log = logText();
  EXPECT_NE(log.find("ERROR [startup] HTTP sunucu başlatılamadı (technical: listen 127.0.0.1:" +
                     std::to_string(taken->port()) + ": Address already in use)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("HTTP sunucu çalışıyor"), std::string::npos) << log;
}

TEST_F(HelperProcessTest, LogThatCannotBeOpenedIsReportedOnStandardError) {
  // LOCALAPPDATA is a plain file, so the log directory cannot be made below it.
  std::ofstream(dir_ / "not-a-directory") << "x";
  localAppData_ = dir_ / "not-a-directory";
  writeSettings(portSettings(freePort()));
  launch();
  EXPECT_EQ(waitExit(), 1);
  EXPECT_TRUE(stderrText().starts_with("log setup failed: "));
}

}  // namespace
}  // namespace dokel::app
