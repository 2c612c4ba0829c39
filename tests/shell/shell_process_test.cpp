// The helper executable started the way the file manager's verbs start it ("--shell", intent,
// file), beside a helper that runs already, alone, or twice at once. Each copy of the executable
// sits in a temporary directory with its own "appsettings.json"; each process gets a state
// directory of its own, a fake xdg-open first on PATH and, when dbus-daemon exists, a private
// session bus whose notification server records the toasts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "build_config.h"
#include "http/listener.h"
#include "http/server.h"
#include "support/desktop/fake_notification_server.h"
#include "support/desktop/fake_xdg_open.h"
#include "support/free_port.h"
#include "support/http_test_client.h"
#include "support/temp_dir.h"

extern char** environ;

namespace dokel::shell {
namespace {

namespace fs = std::filesystem;
using dokel::testing::freePort;
using namespace std::chrono_literals;

// Polls for something another process brings about; the pause only spaces the looks.
template <class F>
bool pollUntil(std::chrono::seconds limit, F done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A raw listener on the helper's port that hangs up on the first connection, so that the shell
// process finds "no helper", and then answers every upload with a fixed token: the port stays
// taken, as when another helper is just starting.
class StartingHelper {
 public:
  StartingHelper(int port, std::string token) : token_(std::move(token)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
    if (listening_) thread_ = std::thread([this] { serve(); });
  }
  ~StartingHelper() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  bool listening() const { return listening_; }
  int uploads() const { return uploads_; }

 private:
  void serve() {
    for (int n = 0;; ++n) {
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      if (n > 0 && readRequest(conn)) {
        ++uploads_;
        const std::string body = R"({"token":")" + token_ + "\"}\n";
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Connection: close\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        (void)!::write(conn, reply.data(), reply.size());
      }
      ::close(conn);
    }
  }
  // Reads the header block and as many body bytes as Content-Length announces.
  static bool readRequest(int conn) {
    std::string in;
    char buf[4096];
    std::size_t headerEnd = std::string::npos, length = 0;
    for (;;) {
      if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + length) return true;
      const ssize_t got = ::read(conn, buf, sizeof buf);
      if (got <= 0) return false;
      in.append(buf, static_cast<std::size_t>(got));
      if (headerEnd == std::string::npos &&
          (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
        std::string lower = in.substr(0, headerEnd);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = lower.find("content-length:"); at != std::string::npos) {
          length = std::stoul(lower.substr(at + 15));
        }
      }
    }
  }

  std::string token_;
  int fd_ = -1;
  bool listening_ = false;
  std::atomic<int> uploads_ = 0;
  std::thread thread_;
};

class ShellProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    fs::create_directories(dir_ / "bin");
    exe_ = dir_ / "bin" / "nuvaridokel-helper";
    fs::copy_file(DOKEL_HELPER_PATH, exe_);
    port_ = freePort();
    ASSERT_NE(port_, 0);
    std::ofstream(dir_ / "bin" / "appsettings.json")
        << R"({"NuvariDokelService":{"Port":)" << port_ << "}}";
    if (testing::PrivateBus::available()) {
      bus_ = std::make_unique<testing::PrivateBus>();
      notifications_ = std::make_unique<testing::FakeNotificationServer>(
          bus_->address(), std::vector<std::string>{"body"});
    }
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      int status;
      ::waitpid(pid, &status, 0);
    }
    notifications_.reset();
    bus_.reset();
  }

  // Starts the executable with args; stateName names its own state directory (LOCALAPPDATA).
  pid_t launch(const std::vector<std::string>& args, const std::string& stateName) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view var(*e);
      if (var.starts_with("LOCALAPPDATA=") || var.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
          var.starts_with("DISPLAY=") || var.starts_with("WAYLAND_DISPLAY=")) {
        continue;
      }
      env.emplace_back(var);
    }
    env.push_back("LOCALAPPDATA=" + stateDir(stateName).string());
    // Never the user's own session bus; without dbus-daemon, no bus at all.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" +
                  (bus_ ? bus_->address() : "unix:path=" + (dir_ / "no-bus").string()));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argvText{exe_.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    if (rc == 0) running_.push_back(pid);
    return pid;
  }

  // The exit code once the process ended (128 + signal for a signal), nullopt while it runs.
  std::optional<int> exited(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
    std::erase(running_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::optional<int> waitExit(pid_t pid, std::chrono::seconds limit) {
    std::optional<int> code;
    pollUntil(limit, [&] { return (code = exited(pid)).has_value(); });
    return code;
  }
  // SIGTERM once the process watches for it (a helper that serves may not yet), then its code.
  std::optional<int> stop(pid_t pid) {
    pollUntil(30s, [pid] { return watchesSignals(pid); });
    ::kill(pid, SIGTERM);
    return waitExit(pid, 20s);
  }
  // The kernel lists caught signals in /proc/<pid>/status.
  static bool watchesSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (!line.starts_with("SigCgt:")) continue;
      const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
      return (caught & wanted) == wanted;
    }
    return false;
  }

  bool serving() {
    auto health = testing::exchange(port_, "GET", "/api/health");
    return health && health->status == 200;
  }
  // A helper in service mode on the configured port.
  pid_t startHelper() {
    pid_t pid = launch({}, "helper");
    EXPECT_TRUE(pollUntil(30s, [&] { return serving() || exited(pid); }));
    return pid;
  }

  fs::path stateDir(const std::string& name) const { return dir_ / "state" / name; }
  std::string logText(const std::string& name) const {
    return readText(stateDir(name) / "NuvariDokel" / "Logs" / "helper.log");
  }
  fs::path writeFile(const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Tokens of the editor pages opened so far (other pages, such as the first-run page, aside).
  std::vector<std::string> editorTokens() const {
    static const std::regex page(std::string(build::kEditorUrl) +
                                 "/editor\\?localImportToken=([0-9a-f]{64})");
    std::vector<std::string> tokens;
    for (const auto& call : xdgOpen_.calls()) {
      std::smatch match;
      if (call.size() == 1 && std::regex_match(call[0], match, page)) tokens.push_back(match[1]);
    }
    return tokens;
  }
  std::vector<std::string> waitForEditorTokens(std::size_t count) {
    std::vector<std::string> tokens;
    pollUntil(30s, [&] { return (tokens = editorTokens()).size() >= count; });
    return tokens;
  }
  std::optional<testing::HttpReply> fetch(const std::string& token) {
    return testing::exchange(port_, "GET", "/api/local-import/" + token);
  }

  static std::string someBytes(std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
      bytes[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    return bytes;
  }

  dokel::testing::ScopedTempDir temp_;  // removed after the processes are gone
  testing::FakeXdgOpen xdgOpen_;
  std::unique_ptr<testing::PrivateBus> bus_;
  std::unique_ptr<testing::FakeNotificationServer> notifications_;
  fs::path dir_, exe_;
  int port_ = 0;
  std::vector<pid_t> running_;
};

TEST_F(ShellProcessTest, ARunningHelperGetsTheFileAndTheShellProcessEndsWith0) {
  const pid_t helper = startHelper();
  ASSERT_TRUE(serving());
  const std::string bytes = someBytes(2 * 1024 * 1024, 1);
  const fs::path file = writeFile("Dilekçe belge.dokel", bytes);

  const pid_t shell = launch({"--shell", "sign", file.string()}, "shell");
  EXPECT_EQ(waitExit(shell, 30s), 0);
  auto tokens = waitForEditorTokens(1);
  ASSERT_EQ(tokens.size(), 1u);

  auto fetched = fetch(tokens[0]);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 200);
  EXPECT_TRUE(fetched->body == bytes) << fetched->body.size();
  EXPECT_EQ(fetched->header("x-nuvaridokel-intent"), "sign");
  EXPECT_EQ(fetched->header("x-nuvaridokel-file-name"), "Dilek%C3%A7e%20belge.dokel");
  EXPECT_EQ(fetch(tokens[0])->status, 404);

  // The shell process logged nothing and made no state directory at all.
  EXPECT_FALSE(fs::exists(stateDir("shell")));
  EXPECT_EQ(stop(helper), 0);
}

TEST_F(ShellProcessTest, WithNoHelperTheShellProcessBecomesTheHelperAndDeliversTheFile) {
  const std::string bytes = someBytes(1000, 2);
  const pid_t shell = launch({"--shell", "open", writeFile("a.dokel", bytes).string()}, "shell");
  auto tokens = waitForEditorTokens(1);
  ASSERT_EQ(tokens.size(), 1u) << logText("shell");
  EXPECT_FALSE(exited(shell));

  auto fetched = fetch(tokens[0]);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 200);
  EXPECT_EQ(fetched->body, bytes);
  EXPECT_EQ(fetched->header("x-nuvaridokel-intent"), "open");
  EXPECT_NE(logText("shell").find("HTTP sunucu çalışıyor"), std::string::npos);
  EXPECT_EQ(stop(shell), 0);
}

TEST_F(ShellProcessTest, TwoVerbsAtOnceWithNoHelperOneServesAndTheOtherHandsOver) {
  const std::string openBytes = someBytes(5000, 3), verifyBytes = someBytes(7000, 4);
  const pid_t first = launch({"--shell", "open", writeFile("a.dokel", openBytes).string()}, "a");
  const pid_t second =
      launch({"--shell", "verify", writeFile("b.dokel", verifyBytes).string()}, "b");

  auto tokens = waitForEditorTokens(2);
  ASSERT_EQ(tokens.size(), 2u) << logText("a") << logText("b");
  // The one that could not listen ends with 0 once its file was handed over.
  std::optional<int> firstCode, secondCode;
  ASSERT_TRUE(pollUntil(30s, [&] {
    if (!firstCode) firstCode = exited(first);
    if (!secondCode) secondCode = exited(second);
    return firstCode || secondCode;
  }));
  EXPECT_EQ(firstCode.value_or(secondCode.value_or(-1)), 0);
  EXPECT_FALSE(firstCode && secondCode);

  std::map<std::string, std::string> byIntent;
  for (const auto& token : tokens) {
    auto fetched = fetch(token);
    ASSERT_TRUE(fetched);
    ASSERT_EQ(fetched->status, 200);
    byIntent[fetched->header("x-nuvaridokel-intent").value_or("")] = fetched->body;
  }
  EXPECT_EQ(byIntent["open"], openBytes);
  EXPECT_EQ(byIntent["verify"], verifyBytes);
  EXPECT_EQ(stop(firstCode ? second : first), 0);
}

TEST_F(ShellProcessTest, WhenThePortIsTakenTheFileGoesToTheHelperThatIsStarting) {
  const std::string token(64, 'c');
  StartingHelper starting(port_, token);
  ASSERT_TRUE(starting.listening());
  const pid_t shell = launch({"--shell", "sign", writeFile("a.dokel", "belge").string()}, "shell");
  EXPECT_EQ(waitExit(shell, 30s), 0);
  EXPECT_EQ(starting.uploads(), 1);
  EXPECT_EQ(waitForEditorTokens(1), std::vector<std::string>{token});
  // This process did start as a helper, could not listen, then handed the file over.
  const std::string log = logText("shell");
  EXPECT_NE(log.find("ERROR [startup] HTTP sunucu başlatılamadı"), std::string::npos) << log;
}

TEST_F(ShellProcessTest, OtherShellShapesStartTheHelperAsUsual) {
  const std::string file = writeFile("a.dokel", "belge").string();
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--shell", "open"}, {"--shell", "print", file}}) {
    const pid_t pid = launch(args, "plain");
    std::optional<int> code;
    ASSERT_TRUE(pollUntil(30s, [&] { return serving() || (code = exited(pid)).has_value(); }))
        << args[1];
    EXPECT_FALSE(code) << args[1];
    EXPECT_EQ(stop(pid), 0) << args[1];
  }
  EXPECT_TRUE(editorTokens().empty());
}

TEST_F(ShellProcessTest, AFileThatCannotBeHandedOverIsToldAndEndsWith0) {
  if (!notifications_) GTEST_SKIP() << "dbus-daemon is not installed";
  // A helper that refuses every upload.
  auto listener = http::Listener::listen("127.0.0.1", port_);
  ASSERT_TRUE(listener) << listener.error().text();
  std::atomic<int> requests = 0;
  http::Server refusing(
      [&requests](http::RequestContext& ctx) {
        ++requests;
        ctx.setHeader("Content-Type", "application/json");
        ctx.writeResponse(415, "{}\n");
      },
      http::Limits{});
  refusing.start(std::move(*listener));

  struct Case {
    std::string content, message;
    int requests;
  } cases[] = {
      {"", "Dosya okunamadı, boş ya da 32 MB'tan büyük.", 0},
      {"belge", "Dosya editöre gönderilemedi.", 1},
  };
  std::size_t toasts = 0;
  for (const auto& c : cases) {
    const pid_t shell =
        launch({"--shell", "sign", writeFile("x.dokel", c.content).string()}, "shell");
    EXPECT_EQ(waitExit(shell, 30s), 0) << c.message;
    auto calls = notifications_->waitForCalls(++toasts, 10s);
    ASSERT_EQ(calls.size(), toasts) << c.message;
    EXPECT_EQ(calls.back().title, "Dosya açılamadı");
    EXPECT_EQ(calls.back().body, c.message);
    EXPECT_EQ(requests, c.requests) << c.message;
  }
  EXPECT_TRUE(editorTokens().empty());
  EXPECT_FALSE(fs::exists(stateDir("shell")));
}

}  // namespace
}  // namespace dokel::shell
