// The four query handlers over sources of the test's own: methods, JSON shapes, request
// decoding and error answers.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/certificate_handler.h"
#include "api/readers_handler.h"
#include "api/status_handler.h"
#include "api/vendors_handler.h"
#include "core/api_error.h"
#include "http/recording_context.h"
#include "http/routed.h"

namespace dokel::api {
namespace {

using testing::RecordingContext;

struct FixedReaders : cards::ReadersSource {
  Result<std::vector<cards::ReaderResponseEntry>> answer;
  Result<std::vector<cards::ReaderResponseEntry>> listAllReaders() override { return answer; }
};

struct FixedVendors : cards::VendorsSource {
  std::vector<cards::VendorInfo> answer;
  std::vector<cards::VendorInfo> vendorList() const override { return answer; }
};

struct RecordingCertificates : cards::CertificateSource {
  Result<cards::CertificateInfo> answer;
  std::optional<std::uint64_t> askedSlot;
  std::string askedPin;
  cards::CancelCause askedCause = cards::CancelCause::None;  // as the request stood when read
  Result<cards::CertificateInfo> readCertificate(std::uint64_t slotId, std::string_view pin,
                                                 const cards::Cancellation& cancellation) override {
    askedSlot = slotId;
    askedPin = pin;
    askedCause = cancellation.cause();
    return answer;
  }
};

struct FixedStatus : StatusProvider {
  StatusSnapshot answer;
  StatusSnapshot snapshot() override { return answer; }
};

RecordingContext call(const http::Handler& handler, const char* method, std::string body = {}) {
  RecordingContext ctx(method, "/api/x");
  ctx.requestBody = std::move(body);
  handler(ctx);
  return ctx;
}

void expectPlainText(const RecordingContext& ctx, int status, const std::string& text) {
  EXPECT_EQ(ctx.status, status);
  EXPECT_EQ(ctx.body, text + "\n");
  EXPECT_EQ(ctx.responseHeader("Content-Type"), "text/plain; charset=utf-8");
}

void expectJson(const RecordingContext& ctx, int status, const std::string& json) {
  EXPECT_EQ(ctx.status, status);
  EXPECT_EQ(ctx.body, json + "\n");
  EXPECT_EQ(ctx.responseHeader("Content-Type"), "application/json");
}

TEST(QueryHandlers, WrongMethodsAnswer405) {
  // call() asks for "/api/x"; each handler is routed there with the method the service gives it.
  using testing::routed;
  auto readers = routed("/api/x", "GET", readersHandler(std::make_shared<FixedReaders>()));
  auto vendors = routed("/api/x", "GET", vendorsHandler(std::make_shared<FixedVendors>()));
  auto certificate =
      routed("/api/x", "POST", certificateHandler(std::make_shared<RecordingCertificates>()));
  auto status = routed("/api/x", "GET", statusHandler(std::make_shared<FixedStatus>()));
  struct Case {
    const http::Handler* handler;
    const char* method;
  };
  for (const auto& c : {Case{&readers, "POST"}, Case{&readers, "HEAD"}, Case{&vendors, "POST"},
                        Case{&certificate, "GET"}, Case{&status, "POST"}}) {
    auto ctx = call(*c.handler, c.method);
    expectPlainText(ctx, 405, "method not allowed");
    EXPECT_FALSE(ctx.responseHeader("Allow").has_value());
  }
}

TEST(QueryHandlers, ReadersAnswerTheListInOrderOrAnEmptyArray) {
  auto source = std::make_shared<FixedReaders>();
  auto handler = readersHandler(source);
  source->answer = std::vector<cards::ReaderResponseEntry>{};
  expectJson(call(handler, "GET"), 200, "[]");

  source->answer = std::vector<cards::ReaderResponseEntry>{
      {0, "AKİS <1>", "ACS", true, "akis", "AKİS", false},
      {0, "Kart & Co", "Gemalto", true, "custom-1", "Özel: libx.so", true}};
  // "pinPad" comes after the members the editor has always read.
  expectJson(call(handler, "GET"), 200,
             "[{\"slotId\":0,\"label\":\"AKİS \\u003c1\\u003e\",\"manufacturerId\":\"ACS\","
             "\"hasToken\":true,\"vendorId\":\"akis\",\"vendorName\":\"AKİS\",\"pinPad\":false},"
             "{\"slotId\":0,\"label\":\"Kart \\u0026 Co\",\"manufacturerId\":\"Gemalto\","
             "\"hasToken\":true,\"vendorId\":\"custom-1\",\"vendorName\":\"Özel: "
             "libx.so\",\"pinPad\":true}]");

  source->answer = std::unexpected(Error("boom"));
  expectPlainText(call(handler, "GET"), 500, "Kart okuyucular listelenemedi.");
}

TEST(QueryHandlers, VendorsOmitAnEmptyPathAndNeverAnswerNull) {
  auto source = std::make_shared<FixedVendors>();
  source->answer = {{"akis", "AKİS", "", false}, {"custom-0", "Özel: a.so", "/x/a.so", true}};
  expectJson(call(vendorsHandler(source), "GET"), 200,
             "[{\"id\":\"akis\",\"name\":\"AKİS\",\"loaded\":false},"
             "{\"id\":\"custom-0\",\"name\":\"Özel: a.so\",\"path\":\"/x/a.so\",\"loaded\":true}]");
  expectJson(call(vendorsHandler(nullptr), "GET"), 200, "[]");
}

TEST(QueryHandlers, StatusMembersInOrderWithOptionalOnesOnlyWhenPresent) {
  auto provider = std::make_shared<FixedStatus>();
  provider->answer = StatusSnapshot{true, 2, 1, "1.0.6", 31443, std::nullopt, std::nullopt};
  auto handler = statusHandler(provider);
  expectJson(call(handler, "GET"), 200,
             "{\"serviceRunning\":true,\"vendorsLoaded\":2,\"readerCount\":1,"
             "\"version\":\"1.0.6\",\"port\":31443}");

  provider->answer.Update = UpdateStatus{UpdateState::Checking, ""};
  provider->answer.CertDaysLeft = 0;
  expectJson(call(handler, "GET"), 200,
             "{\"serviceRunning\":true,\"vendorsLoaded\":2,\"readerCount\":1,"
             "\"version\":\"1.0.6\",\"port\":31443,\"update\":{\"state\":\"checking\"},"
             "\"certDaysLeft\":0}");

  provider->answer.Update = UpdateStatus{UpdateState::Ready, "1.0.7"};
  provider->answer.CertDaysLeft = -3;
  EXPECT_NE(
      call(handler, "GET")
          .body.find(
              "\"update\":{\"state\":\"ready\",\"latestVersion\":\"1.0.7\"},\"certDaysLeft\":-3}"),
      std::string::npos);

  expectPlainText(call(statusHandler(nullptr), "GET"), 503, "no status provider");
}

// Each of the updater's states has its own word in the answer, the one the status page reads.
TEST(QueryHandlers, StatusNamesEveryUpdaterStateByItsWord) {
  const std::pair<UpdateState, const char*> words[] = {
      {UpdateState::Idle, "idle"},
      {UpdateState::Checking, "checking"},
      {UpdateState::UpToDate, "uptodate"},
      {UpdateState::Manual, "manual"},
      {UpdateState::Downloading, "downloading"},
      {UpdateState::Ready, "ready"},
      {UpdateState::Installing, "installing"},
      {UpdateState::Error, "error"},
  };
  auto provider = std::make_shared<FixedStatus>();
  auto handler = statusHandler(provider);
  for (const auto& [state, word] : words) {
    provider->answer.Update = UpdateStatus{state, ""};
    EXPECT_NE(
        call(handler, "GET").body.find(std::string("\"update\":{\"state\":\"") + word + "\"}"),
        std::string::npos)
        << word;
  }
}

TEST(certificateHandler, AnswersTheCertificateForTheDecodedRequest) {
  auto source = std::make_shared<RecordingCertificates>();
  source->answer =
      cards::CertificateInfo{5,      "SERIALNUMBER=1,CN=A\\, B,C=TR", "CN=Kök,C=TR",
                             "4242", "2024-01-01T00:00:00Z",          "2025-01-01T00:00:00Z",
                             true};
  auto ctx = call(certificateHandler(source), "POST", R"({"slotId": 5})");
  expectJson(ctx, 200,
             "{\"slotId\":5,\"subject\":\"SERIALNUMBER=1,CN=A\\\\, B,C=TR\","
             "\"issuer\":\"CN=Kök,C=TR\",\"serialNumber\":\"4242\","
             "\"validFrom\":\"2024-01-01T00:00:00Z\",\"validTo\":\"2025-01-01T00:00:00Z\","
             "\"pinPad\":true}");
  EXPECT_EQ(source->askedSlot, 5u);
  EXPECT_EQ(source->askedPin, "") << "no PIN: no login";
}

TEST(certificateHandler, DecodesTheFirstJsonValueOnly) {
  struct Case {
    const char* body;
    std::uint64_t slot;
    const char* pin;
  };
  for (const auto& c : {
           Case{R"({"slotId":3,"pin":"1234"})", 3, "1234"},
           Case{R"({"pin":"0000","other":{"a":[1,2]},"slotId":18446744073709551615})",
                18446744073709551615ull, "0000"},
           Case{R"({})", 0, ""},
           Case{"null", 0, ""},
           Case{R"({"slotId":null,"pin":null})", 0, ""},
           Case{R"( {"slotId":2} trailing {not json)", 2, ""},
           Case{R"({"slotId":1}{"slotId":9})", 1, ""},
           Case{R"({"SlotId":4,"slotId":6})", 6, ""},  // exact member names only
           Case{R"({"pin":"\u00e7\u00fc"})", 0, "çü"},
       }) {
    auto source = std::make_shared<RecordingCertificates>();
    source->answer = cards::CertificateInfo{};
    auto ctx = call(certificateHandler(source), "POST", c.body);
    EXPECT_EQ(ctx.status, 200) << c.body;
    EXPECT_EQ(source->askedSlot, c.slot) << c.body;
    EXPECT_EQ(source->askedPin, c.pin) << c.body;
  }
}

TEST(certificateHandler, UndecodableBodiesAnswer400WithoutTouchingTheCard) {
  for (const char* body :
       {"", "   ", "slotId=1", R"({"slotId":-1})", R"({"slotId":1.5})", R"({"slotId":"1"})",
        R"({"slotId":1e2})", R"({"pin":1234})", R"({"slotId":18446744073709551616})", R"([1])",
        R"({"slotId":1)", R"("text")"}) {
    auto source = std::make_shared<RecordingCertificates>();
    auto ctx = call(certificateHandler(source), "POST", body);
    expectJson(ctx, 400, R"({"code":"invalid_request","message":"İstek JSON çözümlenemedi."})");
    EXPECT_FALSE(source->askedSlot.has_value()) << body;
  }
}

TEST(certificateHandler, ABodyOverTheLimitAnswers400) {
  auto source = std::make_shared<RecordingCertificates>();
  std::string body = R"({"pin":")" + std::string(32u * 1024 * 1024, 'x') + R"("})";
  auto ctx = call(certificateHandler(source), "POST", std::move(body));
  expectJson(ctx, 400, R"({"code":"invalid_request","message":"İstek JSON çözümlenemedi."})");
  EXPECT_FALSE(source->askedSlot.has_value());
}

TEST(certificateHandler, CardErrorsAnywhereInTheChainUseTheirCodeElseUnknown) {
  struct Case {
    Error error;
    int status;
    std::string json;
  };
  const std::vector<Case> cases = {
      {apierror::makeError(apierror::ApiError{"pin_incorrect",
                                              "Hatalı PIN. Son deneme hakkınız "
                                              "kaldı: bir kez daha yanlış girilirse kartınız "
                                              "kilitlenir.",
                                              "final_try"}),
       401,
       R"({"code":"pin_incorrect","message":"Hatalı PIN. Son deneme hakkınız kaldı: bir kez daha yanlış girilirse kartınız kilitlenir.","pinStatus":"final_try"})"},
      {Error::wrap("read: ",
                   apierror::makeError("no_token", "Bu slot için kart okuyucu bulunamadı.")),
       404, R"({"code":"no_token","message":"Bu slot için kart okuyucu bulunamadı."})"},
      {apierror::makeError("session_open_failed", "Oturum açılamadı."), 500,
       R"({"code":"session_open_failed","message":"Oturum açılamadı."})"},
      {Error("something else"), 500, R"({"code":"unknown","message":"Sertifika okunamadı."})"},
      // Given up before the card was touched: no card error to report.
      {cards::cancelledError(cards::CancelCause::ClientGone), 500,
       R"({"code":"unknown","message":"Sertifika okunamadı."})"},
  };
  for (const auto& c : cases) {
    auto source = std::make_shared<RecordingCertificates>();
    source->answer = std::unexpected(c.error);
    expectJson(call(certificateHandler(source), "POST", R"({"slotId":1,"pin":"1"})"), c.status,
               c.json);
  }
}

TEST(certificateHandler, ReadingIsCancelledByTheConnectionDeadlineOrTheClientLeaving) {
  const http::SteadyTime now{std::chrono::hours(2)};
  struct Case {
    std::optional<http::SteadyTime> writeDeadline;
    bool gone;
    cards::CancelCause cause;
  } cases[] = {
      {now + std::chrono::seconds(1), false, cards::CancelCause::None},
      {now, false, cards::CancelCause::DeadlineExpired},
      {std::nullopt, true, cards::CancelCause::ClientGone},
  };
  for (const auto& c : cases) {
    auto source = std::make_shared<RecordingCertificates>();
    RecordingContext ctx("POST", "/api/certificate");
    ctx.requestBody = R"({"slotId":1,"pin":"1"})";
    ctx.writeDeadlineSet = c.writeDeadline;
    ctx.gone = c.gone;
    certificateHandler(source, [&] { return now; })(ctx);
    EXPECT_EQ(source->askedCause, c.cause) << static_cast<int>(c.cause);
  }
}

}  // namespace
}  // namespace dokel::api
