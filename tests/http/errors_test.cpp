#include "http/errors.h"

#include <gtest/gtest.h>

#include "http/recording_context.h"

namespace dokel::http {
namespace {

using testing::RecordingContext;

TEST(ErrorBodyTest, ApiErrorsGetTheirStatusAndPinStatusOnlyWhenSet) {
  struct Case {
    apierror::ApiError err;
    int status;
    std::string body;
  } cases[] = {
      {{"content_mismatch", "Belge içeriği mevcut imzalarla uyuşmuyor.", ""},
       409,
       R"({"code":"content_mismatch","message":"Belge içeriği mevcut imzalarla uyuşmuyor."})"},
      {{"pin_incorrect", "PIN hatalı.", "final_try"},
       401,
       R"({"code":"pin_incorrect","message":"PIN hatalı.","pinStatus":"final_try"})"},
      {{"no_token", "m", ""}, 404, R"({"code":"no_token","message":"m"})"},
      {{"no_certificate", "m", ""}, 404, R"({"code":"no_certificate","message":"m"})"},
      {{"library_load_failed", "m", ""}, 503, R"({"code":"library_load_failed","message":"m"})"},
      {{"invalid_existing_sgn", "m", ""}, 400, R"({"code":"invalid_existing_sgn","message":"m"})"},
      {{"session_open_failed", "Oturum açılamadı.", ""},
       500,
       R"({"code":"session_open_failed","message":"Oturum açılamadı."})"},
  };
  for (const auto& c : cases) {
    RecordingContext ctx("POST", "/api/sign");
    writeApiError(ctx, c.err);
    EXPECT_EQ(ctx.status, c.status) << c.err.Code;
    EXPECT_EQ(ctx.body, c.body + "\n") << c.err.Code;
    EXPECT_EQ(ctx.responseHeader("Content-Type"), "application/json") << c.err.Code;
  }
}

TEST(ErrorBodyTest, EncodesLikeEveryApiBody) {
  RecordingContext ctx("POST", "/api/sign");
  writeErrorBody(ctx, 400, {{"message", "<a> & b"}, {"code", "invalid_request"}});
  EXPECT_EQ(ctx.status, 400);
  EXPECT_EQ(ctx.body, R"({"code":"invalid_request","message":"\u003ca\u003e \u0026 b"})"
                      "\n");
}

TEST(ErrorBodyTest, FindsAnApiErrorAnywhereInTheChain) {
  Error coded = Error::withPayload(
      "session: open", apierror::ApiError{"session_open_failed", "Oturum açılamadı.", ""});
  Error wrapped = Error::wrap("sign: ", Error::wrap("add signer: ", coded));
  ASSERT_NE(apierror::findApiError(wrapped), nullptr);
  EXPECT_EQ(apierror::findApiError(wrapped)->Code, "session_open_failed");
  EXPECT_EQ(apierror::findApiError(Error("plain")), nullptr);
}

TEST(PlainTextTest, MethodNotAllowedIsPlainTextWithoutAllow) {
  RecordingContext ctx("GET", "/api/sign");
  writeMethodNotAllowed(ctx);
  EXPECT_EQ(ctx.status, 405);
  EXPECT_EQ(ctx.body, "method not allowed\n");
  EXPECT_EQ(ctx.responseHeader("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(ctx.responseHeader("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(ctx.responseHeader("Allow").has_value());
}

}  // namespace
}  // namespace dokel::http
