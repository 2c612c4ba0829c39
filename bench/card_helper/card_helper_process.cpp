#include "card_helper_process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "app/start_server.h"
#include "fixtures/fake_pkcs11/fake_pkcs11_client.h"
#include "fixtures/softhsm/softhsm_token.h"

namespace dokel::bench {
namespace {

std::int64_t steadyMicros(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

bool writeAll(int fd, const void* data, std::size_t n) {
  return ::write(fd, data, n) == static_cast<ssize_t>(n);
}
bool readAll(int fd, void* data, std::size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

[[noreturn]] void serve(const std::string& softHsmModule, int commands, int answers) {
  char stateDir[] = "/tmp/dokel-bench-state-XXXXXX";
  if (::mkdtemp(stateDir) == nullptr) std::_Exit(2);
  ::setenv("LOCALAPPDATA", stateDir, 1);

  // The module is loaded here first, so that the server loading the same path shares its state.
  FakePkcs11Control& fake = testing::fakeModuleControl();
  fake.reset();
  fake.addSlot(kFakeSlot, "Bench Okuyucu", "Okuyucu Üretici");

  state::Config config;
  config.Port = 0;
  config.Pkcs11LibPaths = {softHsmModule, testing::fakeModulePath()};
  config.AllowedOrigins = {"http://localhost:4200"};
  auto started = app::startServer(config, std::make_shared<app::Services>());
  if (!started) {
    std::fprintf(stderr, "start server: %s\n", started.error().text().c_str());
    std::_Exit(3);
  }
  const int port = std::stoi(started->address.substr(started->address.find(':') + 1));
  const std::int64_t portAnswer = port;
  if (!writeAll(answers, &portAnswer, sizeof portAnswer)) std::_Exit(4);

  char command = 0;
  while (readAll(commands, &command, 1)) {
    std::int64_t answer = 0;
    switch (command) {
      case 'i':
        fake.insertToken(kFakeSlot, "BENCH-KART", "Kart Üretici", CKF_TOKEN_INITIALIZED);
        answer = steadyMicros(std::chrono::steady_clock::now());
        break;
      case 'r':
        fake.removeToken(kFakeSlot);
        answer = steadyMicros(std::chrono::steady_clock::now());
        break;
      case 'u': {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        answer = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                 usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
        break;
      }
      default:
        answer = -1;
    }
    if (!writeAll(answers, &answer, sizeof answer)) break;
  }
  // The parent has gone: no orderly shutdown is needed for a benchmark's child.
  std::_Exit(0);
}

}  // namespace

CardHelperProcess::CardHelperProcess() {
  std::string softHsmModule;
  try {
    softHsmModule = testing::sharedSoftHsmToken().modulePath;
  } catch (const std::exception& e) {
    failure_ = std::string("SoftHSM2 token: ") + e.what();
    return;
  }
  int toChild[2], fromChild[2];
  if (::pipe(toChild) != 0) return;
  if (::pipe(fromChild) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    serve(softHsmModule, toChild[0], fromChild[1]);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  commands_ = toChild[1];
  answers_ = fromChild[0];
  std::int64_t port = 0;
  if (pid_ > 0 && readAll(answers_, &port, sizeof port)) {
    port_ = static_cast<int>(port);
  } else {
    failure_ = "the helper did not start";
  }
}

CardHelperProcess::~CardHelperProcess() {
  if (commands_ >= 0) ::close(commands_);
  if (answers_ >= 0) ::close(answers_);
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::int64_t CardHelperProcess::ask(char command) {
  std::int64_t answer = -1;
  if (!writeAll(commands_, &command, 1) || !readAll(answers_, &answer, sizeof answer)) return -1;
  return answer;
}

std::chrono::steady_clock::time_point CardHelperProcess::insertCard() {
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(ask('i')));
}

std::chrono::steady_clock::time_point CardHelperProcess::removeCard() {
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(ask('r')));
}

std::int64_t CardHelperProcess::cpuMicros() {
  return ask('u');
}

}  // namespace dokel::bench
