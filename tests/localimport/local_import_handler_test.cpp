#include <gtest/gtest.h>

#include "http/recording_context.h"
#include "localimport/local_import_handler.h"

namespace dokel::localimport {
namespace {

// The recording context with a query.
class ImportContext : public testing::RecordingContext {
 public:
  ImportContext(std::string method, std::string path, std::string query = {})
      : RecordingContext(std::move(method), std::move(path)), query_(std::move(query)) {}
  const std::string& rawQuery() const override { return query_; }

 private:
  std::string query_;
};

struct Upload {
  std::string method = "POST";
  std::string query = "intent=sign&name=a.dokel";
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/octet-stream"}};
  std::string body = "belge";
};

ImportContext upload(std::shared_ptr<LocalImportStore> store, const Upload& u) {
  ImportContext ctx(u.method, "/api/local-import", u.query);
  ctx.requestHeaders = u.headers;
  ctx.requestBody = u.body;
  localImportHandler(std::move(store))(ctx);
  return ctx;
}

class LocalImportHandlerTest : public ::testing::Test {
 protected:
  ImportContext post(const Upload& u) { return upload(store_, u); }
  ImportContext fetch(const std::string& path, std::string method = "GET") {
    ImportContext ctx(std::move(method), path);
    localImportFileHandler(store_)(ctx);
    return ctx;
  }
  // The token of a successful upload's answer.
  static std::string tokenOf(const ImportContext& ctx) {
    const std::string prefix = "{\"token\":\"";
    if (!ctx.body.starts_with(prefix) || ctx.body.size() != prefix.size() + 64 + 3) return {};
    return ctx.body.substr(prefix.size(), 64);
  }

  std::shared_ptr<LocalImportStore> store_ = std::make_shared<LocalImportStore>();
};

TEST_F(LocalImportHandlerTest, RefusalsComeInTheirOrder) {
  const std::string big(kMaxFileBytes + 1, 'x');
  const auto octet =
      std::pair<std::string, std::string>{"Content-Type", "application/octet-stream"};
  const auto origin = std::pair<std::string, std::string>{"Origin", "https://editor.example"};
  struct Case {
    const char* name;
    Upload upload;
    int status;
    std::string body;
  } cases[] = {
      {"a web page (Origin), wrong type and intent too",
       {.query = "intent=print", .headers = {origin, {"Content-Type", "text/plain"}}},
       403,
       R"({"code":"forbidden","message":"Dosya yalnız bu bilgisayardan gönderilebilir."})"},
      {"content type with a charset, bad intent and empty body",
       {.query = "intent=print",
        .headers = {{"Content-Type", "application/octet-stream; charset=utf-8"}},
        .body = ""},
       415,
       R"({"code":"invalid_request","message":"Dosya application/octet-stream olarak gönderilmeli."})"},
      {"content type in upper case",
       {.headers = {{"Content-Type", "Application/Octet-Stream"}}},
       415,
       R"({"code":"invalid_request","message":"Dosya application/octet-stream olarak gönderilmeli."})"},
      {"no content type",
       {.headers = {}},
       415,
       R"({"code":"invalid_request","message":"Dosya application/octet-stream olarak gönderilmeli."})"},
      {"intent outside the set, empty body too",
       {.query = "intent=print", .body = ""},
       400,
       R"({"code":"invalid_request","message":"Geçersiz işlem."})"},
      {"intent missing",
       {.query = "name=a.dokel"},
       400,
       R"({"code":"invalid_request","message":"Geçersiz işlem."})"},
      {"intent given twice, the second one allowed",
       {.query = "intent=print&intent=sign"},
       400,
       R"({"code":"invalid_request","message":"Geçersiz işlem."})"},
      {"one byte over 32 MiB",
       {.body = big},
       413,
       R"({"code":"file_too_large","message":"Dosya 32 MB'tan büyük."})"},
      {"empty body",
       {.body = ""},
       400,
       R"({"code":"invalid_request","message":"Dosya okunamadı."})"},
  };
  for (const auto& c : cases) {
    auto ctx = post(c.upload);
    EXPECT_EQ(ctx.status, c.status) << c.name;
    EXPECT_EQ(ctx.body, c.body + "\n") << c.name;
    EXPECT_EQ(ctx.responseHeader("Content-Type"), "application/json") << c.name;
  }

  auto wrongMethod = post({.method = "GET"});
  EXPECT_EQ(wrongMethod.status, 405);
  EXPECT_EQ(wrongMethod.body, "method not allowed\n");
  // An empty Origin header is no web page.
  auto emptyOrigin = post({.headers = {{"Origin", ""}, octet}});
  EXPECT_EQ(emptyOrigin.status, 200) << emptyOrigin.body;
}

TEST_F(LocalImportHandlerTest, AnUploadIsFetchedOnceWithItsNameAndIntent) {
  const std::string bytes("\0\x01\xff dokel", 9);
  auto up = post({.query = "intent=sign&intent=print&name=C%3A%5CBelgeler%5CDilek%C3%A7e.dokel",
                  .body = bytes});
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(up.responseHeader("Content-Type"), "application/json");
  const std::string token = tokenOf(up);
  ASSERT_EQ(token.size(), 64u) << up.body;

  auto got = fetch("/api/local-import/" + token);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes);
  EXPECT_EQ(got.headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"Content-Type", "application/octet-stream"},
                {"Cache-Control", "no-store"},
                {"X-Nuvaridokel-Intent", "sign"},
                {"X-Nuvaridokel-File-Name", "Dilek%C3%A7e.dokel"},
                {"Access-Control-Expose-Headers", "X-Nuvaridokel-Intent, X-Nuvaridokel-File-Name"},
            }));

  auto again = fetch("/api/local-import/" + token);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, "not found\n");
}

TEST_F(LocalImportHandlerTest, ExactlyThirtyTwoMiBIsAccepted) {
  const std::string full(kMaxFileBytes, 'd');
  auto up = post({.body = full});
  ASSERT_EQ(up.status, 200) << up.body;
  auto got = fetch("/api/local-import/" + tokenOf(up));
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body.size(), kMaxFileBytes);
}

// Too many uploads at once is "busy" (503): the sender may try again shortly. A store that has
// no room left even on disk is no such case (507).
TEST_F(LocalImportHandlerTest, PastTheStoresBoundsAnUploadIsRefused) {
  // Every upload place taken: the next is refused before its body is read.
  std::vector<UploadReservation> running;
  for (std::size_t i = 0; i < kMaxConcurrentUploads; ++i) running.push_back(*store_->beginUpload());
  auto busy = post({});
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body,
            "{\"code\":\"busy\",\"message\":\"Aynı anda çok fazla dosya gönderiliyor. Lütfen "
            "biraz sonra yeniden deneyin.\"}\n");
  running.pop_back();

  // The places left hold nearly all the bytes: a file of a few bytes more does not fit.
  ASSERT_TRUE(running[0].grow(kMaxHeldBytes - 4));
  auto full = post({.body = "belge"});
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(full.body,
            "{\"code\":\"storage_full\",\"message\":\"Bekleyen dosyalar için yer kalmadı. "
            "Lütfen biraz sonra yeniden deneyin.\"}\n");
  running.clear();
  EXPECT_EQ(post({.body = "belge"}).status, 200);
  EXPECT_EQ(store_->heldBytes(), 5u);
}

TEST_F(LocalImportHandlerTest, WithoutANameTheNameHeaderIsEmpty) {
  auto up = post({.query = "intent=verify"});
  ASSERT_EQ(up.status, 200) << up.body;
  auto got = fetch("/api/local-import/" + tokenOf(up));
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.responseHeader("X-Nuvaridokel-File-Name"), "");
  EXPECT_EQ(got.responseHeader("X-Nuvaridokel-Intent"), "verify");
}

TEST_F(LocalImportHandlerTest, UnknownTokensAndWrongMethodsGetNothing) {
  auto up = post({});
  ASSERT_EQ(up.status, 200);
  const std::string token = tokenOf(up);
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/api/local-import/", 404, "not found\n"},
      {"GET", "/api/local-import/" + std::string(64, '0'), 404, "not found\n"},
      {"GET", "/api/local-import/" + token.substr(0, 63), 404, "not found\n"},
      {"POST", "/api/local-import/" + token, 405, "method not allowed\n"},
  };
  for (const auto& c : cases) {
    auto ctx = fetch(c.path, c.method);
    EXPECT_EQ(ctx.status, c.status) << c.path;
    EXPECT_EQ(ctx.body, c.body) << c.path;
  }
  // None of these used the token up.
  EXPECT_EQ(fetch("/api/local-import/" + token).status, 200);
}

TEST_F(LocalImportHandlerTest, AForeignPagesFetchIsRefusedAndLeavesTheFile) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const auto fetchWith = [this](const std::string& token, const Headers& headers) {
    ImportContext ctx("GET", "/api/local-import/" + token);
    ctx.requestHeaders = headers;
    localImportFileHandler(store_)(ctx);
    return ctx;
  };
  const Headers refused[] = {
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Sec-Fetch-Site", "same-site"}},
      {{"Sec-Fetch-Site", "cross-site"}, {"Origin", ""}},
      {{"Sec-Fetch-Site", "Cross-Site"}},
      {{"Sec-Fetch-Site", ""}},
  };
  const Headers served[] = {
      {},
      {{"Sec-Fetch-Site", "none"}},
      {{"Sec-Fetch-Site", "same-origin"}},
      // The CORS layer in front admits only allowed origins.
      {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://editor.example"}},
  };
  for (const auto& headers : served) {
    const std::string token = tokenOf(post({}));
    ASSERT_EQ(token.size(), 64u);
    for (const auto& bad : refused) {
      auto ctx = fetchWith(token, bad);
      EXPECT_EQ(ctx.status, 403) << bad[0].second;
      EXPECT_EQ(ctx.body,
                "{\"code\":\"forbidden\",\"message\":\"Dosya yalnız editör sayfasından "
                "alınabilir.\"}\n");
    }
    auto got = fetchWith(token, headers);
    EXPECT_EQ(got.status, 200) << (headers.empty() ? "no fetch metadata" : headers[0].second);
    EXPECT_EQ(got.body, "belge");
  }
}

TEST(LocalImportHandlerRandomTest, AFailedRandomSourceAnswers500) {
  auto store = std::make_shared<LocalImportStore>(
      Clock{}, [](std::size_t) -> Result<std::string> { return fail("no random"); });
  ImportContext ctx("POST", "/api/local-import", "intent=open");
  ctx.requestHeaders = {{"Content-Type", "application/octet-stream"}};
  ctx.requestBody = "x";
  localImportHandler(store)(ctx);
  EXPECT_EQ(ctx.status, 500);
  EXPECT_EQ(ctx.body, "{\"code\":\"unknown\",\"message\":\"Dosya hazırlanamadı.\"}\n");
}

}  // namespace
}  // namespace dokel::localimport
