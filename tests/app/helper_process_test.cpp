// The helper executable run as a child process (see helper_process.h).
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "app/helper_process.h"
#include "core/version.h"
#include "support/http_test_client.h"

namespace dokel::app {
namespace {

TEST_F(HelperProcessTest, ServesUntilASignalThenStopsWithExitCode0) {
  for (int signo : {SIGTERM, SIGINT}) {
    const int port = startServing();
    ASSERT_NE(port, 0) << logText();

    auto health = testing::exchange(port, "GET", "/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, std::string("{\"status\":\"ok\",\"version\":\"") + kVersion + "\"}\n");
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
    auto started = log.find(
        std::string("INFO  [startup] Nuvari DOKEL Helper başladı (technical: version=") + kVersion);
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
  auto taken = http::Listener::listen("127.0.0.1", 0);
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
