#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

#include "api/sign_batch_handler.h"
#include "api/sign_handler.h"
#include "cades/digest.h"
#include "cards/document_decoder.h"
#include "core/api_error.h"
#include "core/base64.h"
#include "http/recording_context.h"
#include "http/routed.h"
#include "support/decoded_document.h"

namespace dokel::api {
namespace {

using testing::RecordingContext;

class BatchContext : public RecordingContext {
 public:
  explicit BatchContext(std::string body, std::string method = "POST")
      : RecordingContext(std::move(method), "/api/sign-batch") {
    requestBody = std::move(body);
  }
};

RecordingContext signRequest(std::string body, std::string method = "POST") {
  RecordingContext ctx(std::move(method), "/api/sign");
  ctx.requestBody = std::move(body);
  return ctx;
}

struct FakeSigner final : cards::DocumentSigner {
  Result<cards::SignResult> sign(const cards::SignRequest& request,
                                 const cards::Cancellation& cancellation) override {
    ++calls;
    // The request moves but never copies (its PIN); the fake keeps what it checks.
    last.SlotID = request.SlotID;
    last.Pin.assign(request.Pin.view());
    last.Document = testing::copyOf(request.Document);
    cause = cancellation.cause();
    return answer;
  }
  int calls = 0;
  cards::SignRequest last;
  cards::CancelCause cause = cards::CancelCause::None;  // as the request stood when signing
  Result<cards::SignResult> answer = cards::SignResult{"sgn bytes", "CN=Ad Soyad", "4242"};
};

// Signs every item by echoing it, and asks the cancellation once per item like the real one.
struct FakeBatchSigner final : cards::BatchSigner {
  std::vector<cards::BatchSignItemResult> signBatch(const cards::Cancellation& cancellation,
                                                    std::vector<cards::BatchSignItem> items,
                                                    std::uint64_t slotId,
                                                    std::string_view pin) override {
    ++calls;
    if (probe) probe(cancellation);
    lastSlot = slotId;
    lastPin = std::string(pin);
    lastCount = items.size();
    std::vector<cards::BatchSignItemResult> out;
    for (const auto& item : items) {
      cards::BatchSignItemResult r;
      r.ID = item.ID;
      if (cancellation.cause() == cards::CancelCause::ClientGone) {
        r.Error = "İstek iptal edildi.";
      } else {
        r.SgnBase64 = "sig-of-" + base64Encode(item.Document.ContentSha256);
        r.CertificateSubject = "CN=Ad";
        r.CertificateSerial = "1";
      }
      out.push_back(r);
    }
    return out;
  }
  int calls = 0;
  std::uint64_t lastSlot = 0;
  std::string lastPin;
  std::size_t lastCount = 0;
  std::function<void(const cards::Cancellation&)> probe;  // runs first in every call
};

nlohmann::json parsed(const RecordingContext& ctx) {
  EXPECT_EQ(ctx.responseHeader("Content-Type").value_or(""), "application/json");
  EXPECT_TRUE(!ctx.body.empty() && ctx.body.back() == '\n');
  return nlohmann::json::parse(ctx.body);
}

TEST(SignHandlersTest, OnlyPostIsAnswered) {
  auto sign = testing::routed("/api/sign", "POST", signHandler(std::make_shared<FakeSigner>()));
  auto batch = testing::routed("/api/sign-batch", "POST",
                               signBatchHandler(std::make_shared<FakeBatchSigner>()));
  for (const char* method : {"GET", "HEAD", "PUT"}) {
    auto a = signRequest("{}", method);
    sign(a);
    BatchContext b("{}", method);
    batch(b);
    for (RecordingContext* ctx : {&a, static_cast<RecordingContext*>(&b)}) {
      EXPECT_EQ(ctx->status, 405);
      EXPECT_EQ(ctx->body, "method not allowed\n");
      EXPECT_EQ(ctx->responseHeader("Content-Type").value_or(""), "text/plain; charset=utf-8");
      EXPECT_FALSE(ctx->responseHeader("Allow"));
    }
  }
}

TEST(SignHandlersTest, SingleRequestValidation) {
  auto signer = std::make_shared<FakeSigner>();
  auto handler = signHandler(signer);
  const std::string invalid = "İstek JSON çözümlenemedi.";
  const std::string required = "contentXmlBase64 zorunludur.";
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"[]", invalid},
      {"", invalid},
      {R"({"contentXmlBase64":"QQ==","slotId":-1})", invalid},
      {R"({"contentXmlBase64":"QQ==","slotId":"1"})", invalid},
      {R"({"contentXmlBase64":"QQ==","slotId":2.5})", invalid},
      {"{\"contentXmlBase64\":\"" + std::string(kSignBodyLimit, 'A') + "\"}", invalid},
      {"{}", required},
      {R"({"contentXmlBase64":null,"pin":"1234"})", required},
  };
  for (const auto& c : cases) {
    auto ctx = signRequest(c.body);
    handler(ctx);
    EXPECT_EQ(ctx.status, 400) << c.body.substr(0, 60);
    auto j = parsed(ctx);
    EXPECT_EQ(j, (nlohmann::json{{"code", "invalid_request"}, {"message", c.message}}));
  }
  EXPECT_EQ(signer->calls, 0);
}

TEST(SignHandlersTest, SingleSuccessAnswersTheThreeMembersInOrder) {
  auto signer = std::make_shared<FakeSigner>();
  auto handler = signHandler(signer);
  auto ctx = signRequest(
      R"({"ContentXmlBase64":"PGE+","SLOTID":3,"pin":"","existingSgnBase64":"U0c="} tail)");
  handler(ctx);
  EXPECT_EQ(ctx.status, 200);
  EXPECT_EQ(ctx.body, R"({"certificateSerial":"4242","certificateSubject":"CN=Ad Soyad",)"
                      R"("sgnBase64":"c2duIGJ5dGVz"})"
                      "\n");
  EXPECT_TRUE(
      testing::sameDocument(signer->last.Document, testing::decodedDocument("PGE+", "U0c=")));
  EXPECT_EQ(signer->last.SlotID, 3u);
}

TEST(SignHandlersTest, SingleFailuresMapToTheirStatus) {
  struct Case {
    Error error;
    int status;
    nlohmann::json body;
  } cases[] = {
      {apierror::makeError("content_mismatch", "Belge değişmiş."),
       409,
       {{"code", "content_mismatch"}, {"message", "Belge değişmiş."}}},
      {apierror::makeError(apierror::ApiError{"pin_incorrect", "PIN hatalı.", "final_try"}),
       401,
       {{"code", "pin_incorrect"}, {"message", "PIN hatalı."}, {"pinStatus", "final_try"}}},
      {apierror::makeError("session_open_failed", "Oturum açılamadı."),
       500,
       {{"code", "session_open_failed"}, {"message", "Oturum açılamadı."}}},
      // A card error inside the CMS layer's error is found in the chain.
      {Error::wrap("add signer: ", apierror::makeError("sign_failed", "İmza alınamadı.")),
       500,
       {{"code", "sign_failed"}, {"message", "İmza alınamadı."}}},
      {Error("new signed data: bad certificate"),
       500,
       {{"code", "sign_failed"}, {"message", "İmzalama başarısız."}}},
  };
  for (const auto& c : cases) {
    auto signer = std::make_shared<FakeSigner>();
    signer->answer = std::unexpected(c.error);
    auto ctx = signRequest(R"({"contentXmlBase64":"QQ=="})");
    signHandler(signer)(ctx);
    EXPECT_EQ(ctx.status, c.status) << c.error.text();
    EXPECT_EQ(parsed(ctx), c.body) << c.error.text();
  }
}

TEST(SignHandlersTest, SingleSigningIsCancelledByTheConnectionDeadlineOrTheClientLeaving) {
  const http::SteadyTime now{std::chrono::hours(2)};
  struct Case {
    const char* name;
    std::optional<http::SteadyTime> writeDeadline;
    bool gone;
    cards::CancelCause cause;
  } cases[] = {
      {"deadline ahead", now + std::chrono::seconds(1), false, cards::CancelCause::None},
      {"no deadline", std::nullopt, false, cards::CancelCause::None},
      {"deadline reached", now, false, cards::CancelCause::DeadlineExpired},
      {"client gone", now + std::chrono::seconds(30), true, cards::CancelCause::ClientGone},
  };
  for (const auto& c : cases) {
    auto signer = std::make_shared<FakeSigner>();
    auto ctx = signRequest(R"({"contentXmlBase64":"QQ=="})");
    ctx.writeDeadlineSet = c.writeDeadline;
    ctx.gone = c.gone;
    signHandler(signer, [&] { return now; })(ctx);
    EXPECT_EQ(signer->cause, c.cause) << c.name;
  }
  // What a signer that gave up answers, should the answer still reach anyone.
  auto signer = std::make_shared<FakeSigner>();
  signer->answer = std::unexpected(cards::cancelledError(cards::CancelCause::DeadlineExpired));
  auto ctx = signRequest(R"({"contentXmlBase64":"QQ=="})");
  signHandler(signer)(ctx);
  EXPECT_EQ(ctx.status, 500);
  EXPECT_EQ(parsed(ctx),
            (nlohmann::json{{"code", "sign_failed"}, {"message", "İmzalama başarısız."}}));
}

TEST(SignHandlersTest, BatchRefusalsAnswerTheirErrorBody) {
  auto signer = std::make_shared<FakeBatchSigner>();
  auto handler = signBatchHandler(signer);
  std::string items51;
  for (int i = 0; i < 51; ++i)
    items51 += std::string(i ? "," : "") + R"({"contentXmlBase64":"QQ=="})";
  struct Case {
    std::string body;
    std::string code;
    std::string message;
  } cases[] = {
      {"[]", "invalid_request", "İstek JSON çözümlenemedi."},
      {R"({"items":[]})", "invalid_request", "En az bir belge gereklidir."},
      {"{\"items\":[" + items51 + "]}", "too_many_items",
       "Tek seferde en fazla 50 belge imzalanabilir."},
  };
  for (const auto& c : cases) {
    BatchContext ctx(c.body);
    handler(ctx);
    EXPECT_EQ(ctx.status, 400);
    EXPECT_EQ(parsed(ctx), (nlohmann::json{{"code", c.code}, {"message", c.message}}));
    EXPECT_FALSE(ctx.readDeadline);
  }
  EXPECT_EQ(signer->calls, 0);
}

TEST(SignHandlersTest, BatchWithoutSignableItemsNeverReachesTheCard) {
  auto signer = std::make_shared<FakeBatchSigner>();
  BatchContext ctx(R"({"pin":"1234","items":[{"id":"a"},{"id":"b","contentXmlBase64":""}]})");
  signBatchHandler(signer)(ctx);
  EXPECT_EQ(ctx.status, 200);
  EXPECT_EQ(ctx.body, R"({"results":[{"id":"a","error":"contentXmlBase64 zorunludur."},)"
                      R"({"id":"b","error":"contentXmlBase64 zorunludur."}]})"
                      "\n");
  EXPECT_EQ(signer->calls, 0);
  EXPECT_FALSE(ctx.readDeadline);
  EXPECT_FALSE(ctx.writeDeadlineSet);
}

TEST(SignHandlersTest, BatchResultsKeepRequestOrderAndDeadlinesFollowTheItemCount) {
  const http::SteadyTime start{std::chrono::hours(1)};
  for (const auto& [count, budget] : {std::pair{12, 75}, {13, 80}, {50, 265}, {1, 75}}) {
    http::SteadyTime clock = start;
    auto signer = std::make_shared<FakeBatchSigner>();
    // Signing stops 15 s before the connection's deadlines, leaving that time for the answer.
    std::vector<cards::CancelCause> causes;
    signer->probe = [&](const cards::Cancellation& cancellation) {
      const auto signingStop = start + std::chrono::seconds(budget - 15);
      for (auto at : {signingStop - std::chrono::milliseconds(1), signingStop}) {
        clock = at;
        causes.push_back(cancellation.cause());
      }
      clock = start;
    };
    auto handler = signBatchHandler(signer, [&] { return clock; });
    // An invalid item before each signable one, as far as the limit of 50 allows.
    const int invalid = std::min(count, 50 - count);
    std::string items;
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      if (i < invalid) items += R"({"id":"bad)" + n + R"("},)";
      items += R"({"id":"ok)" + n + R"(","contentXmlBase64":")" + base64Encode("d" + n) + R"("})";
      if (i + 1 < count) items += ",";
    }
    BatchContext ctx(R"({"slotId":4,"pin":"0000","items":[)" + items + "]}");
    handler(ctx);
    ASSERT_EQ(ctx.status, 200) << ctx.body;
    ASSERT_TRUE(ctx.readDeadline && ctx.writeDeadlineSet);
    EXPECT_EQ(*ctx.readDeadline - start, std::chrono::seconds(budget)) << count;
    EXPECT_EQ(*ctx.writeDeadlineSet - start, std::chrono::seconds(budget)) << count;
    EXPECT_EQ(causes, (std::vector{cards::CancelCause::None, cards::CancelCause::DeadlineExpired}))
        << count;
    EXPECT_EQ(signer->lastCount, static_cast<std::size_t>(count));
    EXPECT_EQ(signer->lastSlot, 4u);
    EXPECT_EQ(signer->lastPin, "0000");

    auto results = parsed(ctx)["results"];
    std::size_t signedSeen = 0;
    for (const auto& r : results) {
      const std::string id = r["id"];
      if (id.starts_with("bad")) {
        EXPECT_EQ(r, (nlohmann::json{{"id", id}, {"error", "contentXmlBase64 zorunludur."}}));
      } else {
        EXPECT_EQ(id, "ok" + std::to_string(signedSeen));
        EXPECT_EQ(
            r["sgnBase64"],
            "sig-of-" + base64Encode(cades::sha256("d" + std::to_string(signedSeen)).value()));
        EXPECT_FALSE(r.contains("error"));
        ++signedSeen;
      }
    }
    EXPECT_EQ(signedSeen, static_cast<std::size_t>(count));
    EXPECT_EQ(results.size(), static_cast<std::size_t>(count + invalid));
  }
}

TEST(SignHandlersTest, RequestsWithoutAPinAllowForTypingItOnTheReader) {
  const http::SteadyTime now{std::chrono::hours(3)};
  const auto typing = std::chrono::seconds(90);
  for (const bool withPin : {false, true}) {
    SCOPED_TRACE(withPin ? "PIN given" : "no PIN");
    auto signer = std::make_shared<FakeSigner>();
    auto single = signRequest(withPin ? R"({"contentXmlBase64":"QQ==","pin":"1234"})"
                                      : R"({"contentXmlBase64":"QQ=="})");
    single.writeDeadlineSet = now + std::chrono::seconds(60);
    signHandler(signer, [&] { return now; })(single);
    EXPECT_EQ(*single.writeDeadlineSet - now,
              std::chrono::seconds(60) + (withPin ? std::chrono::seconds(0) : typing));
    EXPECT_EQ(single.readDeadline.has_value(), !withPin);

    // The batch's one login may wait as long; its signing budget starts after it.
    http::SteadyTime clock = now;
    std::vector<cards::CancelCause> causes;
    auto batchSigner = std::make_shared<FakeBatchSigner>();
    batchSigner->probe = [&](const cards::Cancellation& cancellation) {
      const auto signingStop =
          now + std::chrono::seconds(60) + (withPin ? std::chrono::seconds(0) : typing);
      for (auto at : {signingStop - std::chrono::milliseconds(1), signingStop}) {
        clock = at;
        causes.push_back(cancellation.cause());
      }
      clock = now;
    };
    BatchContext batch(std::string(R"({"items":[{"id":"a","contentXmlBase64":"QQ=="}])") +
                       (withPin ? R"(,"pin":"1234"})" : "}"));
    signBatchHandler(batchSigner, [&] { return clock; })(batch);
    ASSERT_TRUE(batch.writeDeadlineSet && batch.readDeadline);
    EXPECT_EQ(*batch.writeDeadlineSet - now,
              std::chrono::seconds(75) + (withPin ? std::chrono::seconds(0) : typing));
    EXPECT_EQ(causes, (std::vector{cards::CancelCause::None, cards::CancelCause::DeadlineExpired}));
  }
}

TEST(SignHandlersTest, BatchCancellationSeesTheClientLeaving) {
  auto signer = std::make_shared<FakeBatchSigner>();
  BatchContext ctx(R"({"items":[{"id":"a","contentXmlBase64":"QQ=="}]})");
  ctx.gone = true;
  signBatchHandler(signer)(ctx);
  EXPECT_EQ(ctx.status, 200);
  EXPECT_EQ(parsed(ctx)["results"][0],
            (nlohmann::json{{"id", "a"}, {"error", "İstek iptal edildi."}}));
}

// Keeps the existing signature files it was handed.
struct DecodingSigner final : cards::DocumentSigner, cards::BatchSigner {
  Result<cards::SignResult> sign(const cards::SignRequest& request,
                                 const cards::Cancellation&) override {
    existing.push_back(request.Document.ExistingSgn);
    heldWhileSigning = cards::existingSignatureBudget().held();
    return cards::SignResult{"sgn", "CN=Ad", "1"};
  }
  std::vector<cards::BatchSignItemResult> signBatch(const cards::Cancellation&,
                                                    std::vector<cards::BatchSignItem> items,
                                                    std::uint64_t, std::string_view) override {
    std::vector<cards::BatchSignItemResult> out;
    for (const auto& item : items) {
      existing.push_back(item.Document.ExistingSgn);
      out.push_back({item.ID, "sgn", "CN=Ad", "1", ""});
    }
    return out;
  }
  std::vector<std::string> existing;
  std::uint64_t heldWhileSigning = 0;
};

TEST(SignHandlersTest, ExistingSignaturesHeldAtOnceStayWithinTheirBudget) {
  auto signer = std::make_shared<DecodingSigner>();
  auto sign = signHandler(signer);
  auto batch = signBatchHandler(signer);
  ByteBudget& budget = cards::existingSignatureBudget();
  ASSERT_EQ(budget.held(), 0u);
  const std::string existing(3000, '\xA7');
  const std::string content = "\"contentXmlBase64\":\"PGEvPg==\"";
  const std::string withExisting =
      "{" + content + ",\"existingSgnBase64\":\"" + base64Encode(existing) + "\"}";
  const std::string batchBody = "{\"items\":[{\"id\":\"a\"," + content + "},{\"id\":\"b\"," +
                                content + ",\"existingSgnBase64\":\"" + base64Encode(existing) +
                                "\"}]}";

  // Other requests under way hold all but a little of the budget: a request whose existing
  // file does not fit is refused as busy, without reaching the card, and holds nothing after.
  ByteBudget::Share others(budget);
  ASSERT_TRUE(others.grow(budget.limit() - 2000));
  auto refused = signRequest(withExisting);
  sign(refused);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body,
            "{\"code\":\"busy\",\"message\":\"İmzalanmayı bekleyen belgeler için yer kalmadı. "
            "Lütfen biraz sonra yeniden deneyin.\"}\n");
  BatchContext refusedBatch(batchBody);
  batch(refusedBatch);
  EXPECT_EQ(refusedBatch.status, 503);
  EXPECT_EQ(refusedBatch.body, refused.body);
  EXPECT_TRUE(signer->existing.empty());
  EXPECT_EQ(budget.held(), budget.limit() - 2000);

  // A document without an existing file needs no room.
  auto first = signRequest("{" + content + "}");
  sign(first);
  EXPECT_EQ(first.status, 200);

  // With room again, the same bytes reach the signer, counted while they are held.
  others.release();
  auto signedAgain = signRequest(withExisting);
  sign(signedAgain);
  EXPECT_EQ(signedAgain.status, 200);
  EXPECT_GE(signer->heldWhileSigning, existing.size());
  BatchContext signedBatch(batchBody);
  batch(signedBatch);
  EXPECT_EQ(signedBatch.status, 200);
  EXPECT_EQ(signer->existing, (std::vector<std::string>{"", existing, "", existing}));
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace dokel::api
