#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>

#include "core/utf8_path.h"
#include "localimport/local_import_handler.h"
#include "platform/system_family.h"
#include "shell/hand_off.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace dokel::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Toast = std::pair<std::string, std::string>;

// The one notification of a failed hand-off, all of which have the same title.
std::vector<Toast> oneToast(const std::string& message) {
  return {{"Dosya açılamadı", message}};
}

// The desktop as the hand-off sees it: opened pages and notifications are recorded.
struct FakeDesktop {
  std::vector<std::string> opened;
  std::vector<Toast> toasts;
  std::string browserError;  // non-empty: opening fails with this text
  // The pauses taken, on a clock that moves only by them; afterPause runs after each.
  std::vector<std::chrono::milliseconds> pauses;
  std::chrono::steady_clock::time_point clock{};
  std::function<void()> afterPause;

  ShellDesktop desktop() {
    ShellDesktop desktop{
        .openURL = [this](const std::string& url) -> Status {
          opened.push_back(url);
          if (!browserError.empty()) return fail(browserError);
          return {};
        },
        .notify = [this](const std::string& title, const std::string& message) -> Status {
          toasts.emplace_back(title, message);
          return {};
        },
        .editorUrl = "https://editor.test",
        .sleep =
            [this](std::chrono::milliseconds pause) {
              pauses.push_back(pause);
              clock += pause;
              if (afterPause) afterPause();
            },
        .now = [this] { return clock; },
    };
    if (platform::runningOnWindows()) {
      // Wine lists a socket its server accepted without the server's process, so the owner
      // of an in-process helper cannot be learnt there; the check itself is Linux's to test
      // (foreign_listener_test.cpp), and the lookup's Windows side is tested by http_tests.
      desktop.checkListener = [](const httpclient::ConnectionEnds&) -> Status { return {}; };
    }
    return desktop;
  }
};

// A helper on a loopback port: the real import handler, or a fixed answer when one is set.
class FakeHelper {
 public:
  FakeHelper()
      : server_([this](http::RequestContext& ctx) {
          ++requests;
          if (fixedStatus == 0) return upload_(ctx);
          ctx.setHeader("Content-Type", "application/json");
          ctx.writeResponse(fixedStatus, fixedBody);
        }) {}

  int port() const { return server_.port; }
  std::shared_ptr<localimport::LocalImportStore> store =
      std::make_shared<localimport::LocalImportStore>();
  int fixedStatus = 0;
  std::string fixedBody;
  std::atomic<int> requests = 0;

 private:
  http::Handler upload_ = localimport::localImportHandler(store);
  testing::TestServer server_;
};

// A port on which nothing listens (just freed).
int closedPort() {
  auto probe = http::Listener::listen("127.0.0.1", 0);
  return probe ? probe->port() : 0;
}

std::string tokenOf(const std::string& url) {
  static const std::regex pattern("https://editor\\.test/editor\\?localImportToken=([0-9a-f]{64})");
  std::smatch match;
  return std::regex_match(url, match, pattern) ? match[1].str() : "";
}

std::string someBytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

TEST(DeliverShellFileTest, UploadsTheFileAndOpensTheEditorWithItsToken) {
  FakeHelper helper;
  FakeDesktop fake;
  const std::string data = someBytes(2 * 1024 * 1024);
  auto delivered =
      deliverShellFile(helper.port(), "sign", "Dilekçe 1&2=3.dokel", data, fake.desktop());
  ASSERT_TRUE(delivered) << delivered.error().text();
  ASSERT_EQ(fake.opened.size(), 1u);
  const std::string token = tokenOf(fake.opened[0]);
  ASSERT_FALSE(token.empty()) << fake.opened[0];
  EXPECT_TRUE(fake.toasts.empty());

  auto stored = helper.store->take(token);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->data == data);
  EXPECT_EQ(stored->name, "Dilekçe 1&2=3.dokel");
  EXPECT_EQ(stored->intent, "sign");
}

TEST(DeliverShellFileTest, ANameInAnotherEncodingArrivesAsValidUtf8) {
  FakeHelper helper;
  FakeDesktop fake;
  // "Örnek.dokel" in Latin-5: the first byte is no UTF-8.
  auto delivered = deliverShellFile(helper.port(), "open", "\xD6rnek.dokel", "x", fake.desktop());
  ASSERT_TRUE(delivered) << delivered.error().text();
  ASSERT_EQ(fake.opened.size(), 1u);
  auto stored = helper.store->take(tokenOf(fake.opened[0]));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "\xEF\xBF\xBDrnek.dokel");
}

TEST(DeliverShellFileTest, AHelperThatAnswersButFailsIsToldApartAndShown) {
  struct Case {
    int status;
    std::string body, browserError, text;
  } cases[] = {
      {415, "{}", "", "helper answered with status 415"},
      {500, R"({"token":"abc"})", "", "helper answered with status 500"},
      {200, "{}", "", "helper answered without a token"},
      {200, "<html>", "", "helper answered without a token"},
      {200, R"({"token":""})", "", "helper answered without a token"},
      {200, R"({"token":5})", "", "helper answered without a token"},
      // Only the first 4096 bytes of the answer are read.
      {200, std::string(4096, ' ') + R"({"token":"abc"})", "", "helper answered without a token"},
      {200, R"({"token":"abc"})", "no browser",
       "helper answered but the browser did not open: no browser"},
  };
  for (const auto& c : cases) {
    FakeHelper helper;
    helper.fixedStatus = c.status;
    helper.fixedBody = c.body;
    FakeDesktop fake;
    fake.browserError = c.browserError;

    auto delivered = deliverShellFile(helper.port(), "open", "a.dokel", "x", fake.desktop());
    ASSERT_FALSE(delivered) << c.text;
    EXPECT_EQ(delivered.error().text(), c.text);
    EXPECT_TRUE(helperAnswered(delivered.error())) << c.text;

    auto outcome = handOffShellFile(helper.port(), "open", {"a.dokel", "x"}, fake.desktop());
    EXPECT_TRUE(outcome.handled) << c.text;
    EXPECT_FALSE(outcome.pending) << c.text;
    EXPECT_EQ(fake.toasts, oneToast("Dosya editöre gönderilemedi.")) << c.text;
  }
}

// A helper taking as many uploads as it can at once answers 503: the file is offered again
// shortly, and gets through once an upload place is free.
TEST(DeliverShellFileTest, ABusyHelperIsAskedAgainUntilItTakesTheFile) {
  FakeHelper helper;
  std::vector<localimport::UploadReservation> running;
  while (auto place = helper.store->beginUpload()) running.push_back(std::move(*place));
  FakeDesktop fake;
  fake.afterPause = [&] {
    if (fake.pauses.size() == 3) running.pop_back();
  };
  auto outcome = handOffShellFile(helper.port(), "sign", {"b.dokel", "belge"}, fake.desktop());
  EXPECT_TRUE(outcome.handled);
  EXPECT_EQ(fake.pauses, (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms}));
  EXPECT_EQ(helper.requests.load(), 4);
  ASSERT_EQ(fake.opened.size(), 1u);
  auto stored = helper.store->take(tokenOf(fake.opened[0]));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data, "belge");
  EXPECT_TRUE(fake.toasts.empty());
}

// Busy for longer than the hand-off waits, or refused for another reason: the user is told.
TEST(DeliverShellFileTest, ABusyHelperIsWaitedForABoundedTimeOnly) {
  struct Case {
    int status;
    int requests;
  } cases[] = {{503, 19}, {507, 1}, {500, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakeHelper helper;
    helper.fixedStatus = c.status;
    helper.fixedBody = R"({"code":"busy","message":"x"})";
    FakeDesktop fake;
    auto outcome = handOffShellFile(helper.port(), "open", {"a.dokel", "x"}, fake.desktop());
    EXPECT_TRUE(outcome.handled);
    EXPECT_EQ(fake.toasts, oneToast("Dosya editöre gönderilemedi."));
    EXPECT_EQ(helper.requests.load(), c.requests);
    EXPECT_LE(fake.clock - std::chrono::steady_clock::time_point{}, kBusyRetryFor);
    if (c.status != 503) {
      EXPECT_TRUE(fake.pauses.empty());
    }
  }
}

TEST(DeliverShellFileTest, WithNoHelperListeningTheFileStaysPending) {
  FakeDesktop fake;
  const int port = closedPort();
  auto delivered = deliverShellFile(port, "verify", "a.dokel", "x", fake.desktop());
  ASSERT_FALSE(delivered);
  EXPECT_FALSE(helperAnswered(delivered.error())) << delivered.error().text();

  auto outcome = handOffShellFile(port, "verify", {"a.dokel", "belge"}, fake.desktop());
  EXPECT_FALSE(outcome.handled);
  ASSERT_TRUE(outcome.pending);
  EXPECT_EQ(outcome.pending->intent, "verify");
  EXPECT_EQ(outcome.pending->file.name, "a.dokel");
  EXPECT_EQ(outcome.pending->file.data, "belge");
  EXPECT_TRUE(fake.toasts.empty());
  EXPECT_TRUE(fake.opened.empty());
}

class TakeShellRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paths as the program gets them: UTF-8 text.
    file_ = utf8FromPath(dir_.path() / pathFromUtf8("Dilekçe.dokel"));
    std::ofstream(pathFromUtf8(file_), std::ios::binary) << "belge";
    empty_ = utf8FromPath(dir_.path() / "bos.dokel");
    std::ofstream(pathFromUtf8(empty_), std::ios::binary).flush();
  }
  ShellOutcome take(const std::vector<std::string>& args) {
    return takeShellRequest(args, fake_.desktop(), [this] {
      ++portAsked_;
      return helper_.port();
    });
  }

  testing::ScopedTempDir dir_;
  std::string file_, empty_;
  FakeHelper helper_;
  FakeDesktop fake_;
  int portAsked_ = 0;
};

TEST_F(TakeShellRequestTest, OtherShapesAreNoShellRequest) {
  const std::vector<std::vector<std::string>> shapes = {
      {},
      {"--shell", "open"},
      {"--shell", "print", file_},
      {"--shell", "Open", file_},
      {"--shell", "open", file_, "extra"},
      {"--apply-update", "open", file_},
      {"open", "--shell", file_},
  };
  for (const auto& args : shapes) {
    auto outcome = take(args);
    EXPECT_FALSE(outcome.handled) << args.size();
    EXPECT_FALSE(outcome.pending) << args.size();
  }
  EXPECT_EQ(portAsked_, 0);
  EXPECT_EQ(helper_.requests, 0);
  EXPECT_TRUE(fake_.toasts.empty());
}

TEST_F(TakeShellRequestTest, AnUnreadableFileIsToldAndNothingIsSent) {
  for (const auto& path : {empty_, (dir_.path() / "yok.dokel").string(), dir_.path().string()}) {
    fake_.toasts.clear();
    auto outcome = take({"--shell", "sign", path});
    EXPECT_TRUE(outcome.handled) << path;
    EXPECT_FALSE(outcome.pending) << path;
    EXPECT_EQ(fake_.toasts, oneToast("Dosya okunamadı, boş ya da 32 MB'tan büyük.")) << path;
  }
  EXPECT_EQ(helper_.requests, 0);
}

TEST_F(TakeShellRequestTest, AReadableFileReachesTheRunningHelper) {
  auto outcome = take({"--shell", "sign", file_});
  EXPECT_TRUE(outcome.handled);
  ASSERT_EQ(fake_.opened.size(), 1u);
  auto stored = helper_.store->take(tokenOf(fake_.opened[0]));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Dilekçe.dokel");
  EXPECT_EQ(stored->data, "belge");
  EXPECT_EQ(stored->intent, "sign");
}

TEST(ReadShellFileTest, AcceptsOneByteTo32MiB) {
  testing::ScopedTempDir dir;
  const auto path = [&dir](std::uintmax_t size) {
    auto p = dir.path() / ("f" + std::to_string(size) + ".dokel");
    std::ofstream(p).flush();
    fs::resize_file(p, size);
    return p.string();
  };
  auto full = readShellFile(path(kMaxShellFileBytes));
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->data.size(), kMaxShellFileBytes);
  EXPECT_EQ(full->name, "f33554432.dokel");

  for (std::uintmax_t size : {std::uintmax_t{0}, std::uintmax_t{kMaxShellFileBytes + 1}}) {
    auto refused = readShellFile(path(size));
    ASSERT_FALSE(refused) << size;
    EXPECT_EQ(refused.error().text(), "file is empty or larger than the import limit");
  }
}

TEST(HandOffWhenHelperStartsTest, TriesTenTimesHalfASecondApartThenTellsTheUser) {
  FakeDesktop fake;
  std::vector<std::chrono::milliseconds> pauses;
  const ShellFileRequest pending{"open", {"a.dokel", "x"}};
  EXPECT_FALSE(handOffWhenHelperStarts(pending, closedPort(), fake.desktop(),
                                       [&](std::chrono::milliseconds p) { pauses.push_back(p); }));
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(10, 500ms));
  EXPECT_EQ(fake.toasts, oneToast("Nuvari DOKEL Helper başlatılamadı."));
}

TEST(HandOffWhenHelperStartsTest, AHelperThatComesUpInTimeGetsTheFile) {
  FakeDesktop fake;
  int pauses = 0;
  const int port = closedPort();
  auto store = std::make_shared<localimport::LocalImportStore>();
  std::unique_ptr<http::Server> late;
  // The other helper starts listening during the third pause.
  auto sleeper = [&](std::chrono::milliseconds) {
    if (++pauses != 3) return;
    auto listener = http::Listener::listen("127.0.0.1", port);
    ASSERT_TRUE(listener) << listener.error().text();
    late = std::make_unique<http::Server>(localimport::localImportHandler(store), http::Limits{});
    late->start(std::move(*listener));
  };
  EXPECT_TRUE(handOffWhenHelperStarts({"sign", {"a.dokel", "x"}}, port, fake.desktop(), sleeper));
  EXPECT_EQ(pauses, 3);
  ASSERT_EQ(fake.opened.size(), 1u);
  EXPECT_TRUE(store->take(tokenOf(fake.opened[0])));
  EXPECT_TRUE(fake.toasts.empty());
}

TEST(DeliverShellFileAfterStartTest, AFailedDeliveryIsLoggedAndShown) {
  testing::LogCapture log;
  FakeDesktop fake;
  FakeHelper helper;
  helper.fixedStatus = 415;
  deliverShellFileAfterStart(helper.port(), "open", "a.dokel", "x", fake.desktop());
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Level, "warning");
  EXPECT_EQ(entries[0].Category, "ui");
  EXPECT_EQ(entries[0].UserMessage, "Sağ tık menüsünden gelen dosya açılamadı");
  EXPECT_EQ(entries[0].Technical, "helper answered with status 415");
  EXPECT_EQ(fake.toasts, oneToast("Dosya editöre gönderilemedi. Helper'ı yeniden "
                                  "başlatıp tekrar deneyin."));

  FakeHelper working;
  fake.toasts.clear();
  deliverShellFileAfterStart(working.port(), "open", "a.dokel", "x", fake.desktop());
  EXPECT_EQ(log.entries().size(), 1u);
  EXPECT_TRUE(fake.toasts.empty());
}

TEST(TellStartupFailedTest, OnlyAPendingFileIsAnnounced) {
  FakeDesktop fake;
  tellStartupFailed(std::nullopt, fake.desktop());
  EXPECT_TRUE(fake.toasts.empty());
  tellStartupFailed(ShellFileRequest{"open", {"a.dokel", "x"}}, fake.desktop());
  EXPECT_EQ(fake.toasts, oneToast("Nuvari DOKEL Helper başlatılamadı."));
}

TEST(QueryEscapeTest, EncodesAQueryComponent) {
  EXPECT_EQ(queryEscape("Dilekçe 1&2=3+~.dokel"), "Dilek%C3%A7e+1%262%3D3%2B~.dokel");
}

}  // namespace
}  // namespace dokel::shell
