#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/batch_sign_decoder.h"
#include "api/certificate_handler.h"
#include "api/certificate_request.h"
#include "api/request_field_limits.h"
#include "api/sign_handler.h"
#include "api/sign_request_decoder.h"
#include "cades/digest.h"
#include "core/api_error.h"
#include "core/base64.h"
#include "http/recording_context.h"
#include "support/decoded_document.h"

namespace dokel::api {
namespace {

using testing::decodedDocument;
using testing::sameDocument;

// A request body handed out in small pieces; counts what the decoder has pulled.
struct Body {
  explicit Body(std::string text, std::size_t chunk = 4096)
      : state(std::make_shared<State>(State{std::move(text), 0})), chunk(chunk) {}
  struct State {
    std::string text;
    std::size_t pos;
  };
  std::shared_ptr<State> state;
  std::size_t chunk;

  ByteSource source() const {
    return [s = state, c = chunk](char* buf, std::size_t n) -> Result<std::size_t> {
      const std::size_t take = std::min({n, c, s->text.size() - s->pos});
      std::memcpy(buf, s->text.data() + s->pos, take);
      s->pos += take;
      return take;
    };
  }
  std::size_t consumed() const { return state->pos; }
};

std::string items(int n, const std::string& item = R"({"id":"x","contentXmlBase64":"QQ=="})") {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
  return out;
}

// ---- "/api/sign" ----

TEST(SignRequestDecoderTest, ReadsMembersWithoutRegardToCase) {
  Body body(R"({"CONTENTXMLBASE64":"QQ==","slotid":7,"Pin":"1234","existingSgnBase64":null,)"
            R"("other":{"x":[1,2]}} trailing garbage)");
  auto r = decodeSignRequest(body.source());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(sameDocument(r->Document, decodedDocument("QQ==", "")));
  EXPECT_EQ(r->SlotID, 7u);
  EXPECT_EQ(r->Pin.view(), "1234");
}

TEST(SignRequestDecoderTest, ExactNameWinsOverOtherCase) {
  auto r = decodeSignRequest(
      Body(R"({"contentXmlBase64":"exact","ContentXmlBase64":"folded"})").source());
  ASSERT_TRUE(r);
  EXPECT_TRUE(sameDocument(r->Document, decodedDocument("exact")));
  r = decodeSignRequest(Body(R"({"PIN":"1","pIN":"2"})").source());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Pin.view(), "2");
}

TEST(SignRequestDecoderTest, RefusesWhatIsNotASignRequest) {
  for (const char* text : {"[]", "", "\"x\"", R"({"slotId":-1})", R"({"slotId":"1"})",
                           R"({"slotId":1.5})", R"({"slotId":1e1})", R"({"pin":5})",
                           R"({"contentXmlBase64":["QQ=="]})", R"({"contentXmlBase64":"QQ==")"}) {
    EXPECT_FALSE(decodeSignRequest(Body(text).source())) << text;
  }
  // Empty members are the handler's to refuse, not a decoding failure.
  for (const char* text : {"{}", "null", R"({"contentXmlBase64":null})"}) {
    auto r = decodeSignRequest(Body(text).source());
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->Document.ContentTextLength, 0u) << text;
  }
}

TEST(SignRequestDecoderTest, ReadFailureOfTheBodyFails) {
  ByteSource capped = [sent = false](char* buf, std::size_t) mutable -> Result<std::size_t> {
    if (sent) return fail("body too large");
    sent = true;
    std::memcpy(buf, "{\"contentXmlBase64\":\"QQ", 23);
    return 23;
  };
  EXPECT_FALSE(decodeSignRequest(capped));
}

// ---- "/api/sign-batch" ----

struct BatchCase {
  std::string name;
  std::string body;
  int status;           // 0: decoded
  std::string code;     // for refusals
  std::string message;  // for refusals
};

TEST(BatchSignDecoderTest, RefusalsOfTheWholeBody) {
  const std::string invalid = "İstek JSON çözümlenemedi.";
  const std::string none = "En az bir belge gereklidir.";
  const std::string tooMany = "Tek seferde en fazla 50 belge imzalanabilir.";
  const BatchCase cases[] = {
      {"array", "[]", 400, "invalid_request", invalid},
      {"empty body", "", 400, "invalid_request", invalid},
      {"empty object", "{}", 400, "invalid_request", none},
      {"no items in array", R"({"items":[]})", 400, "invalid_request", none},
      {"slot only", R"({"slotId":1})", 400, "invalid_request", none},
      {"items null", R"({"items":null})", 400, "invalid_request", none},
      {"capital Items ignored", R"({"Items":[{"contentXmlBase64":"QQ=="}]})", 400,
       "invalid_request", none},
      {"negative slot", R"({"slotId":-1,"items":[{"contentXmlBase64":"QQ=="}]})", 400,
       "invalid_request", invalid},
      {"string slot", R"({"slotId":"1","items":[{"contentXmlBase64":"QQ=="}]})", 400,
       "invalid_request", invalid},
      {"pin not a string", R"({"pin":1234,"items":[{"contentXmlBase64":"QQ=="}]})", 400,
       "invalid_request", invalid},
      {"items an object", R"({"items":{}})", 400, "invalid_request", invalid},
      {"item not an object", R"({"items":["QQ=="]})", 400, "invalid_request", invalid},
      {"item member of wrong type", R"({"items":[{"id":5,"contentXmlBase64":"QQ=="}]})", 400,
       "invalid_request", invalid},
      {"array closed by brace", R"({"items":[{"contentXmlBase64":"QQ=="}})", 400, "invalid_request",
       invalid},
      {"unterminated object", R"({"items":[{"contentXmlBase64":"QQ=="}])", 400, "invalid_request",
       invalid},
      {"unknown member broken", R"({"x":[1,,2],"items":[{"contentXmlBase64":"QQ=="}]})", 400,
       "invalid_request", invalid},
      {"51 items", "{\"items\":[" + items(51) + "]}", 400, "too_many_items", tooMany},
      {"51st malformed", "{\"items\":[" + items(50) + ",{\"id\": nonsense ]}", 400,
       "too_many_items", tooMany},
      {"two members of 30", "{\"items\":[" + items(30) + "],\"items\":[" + items(30) + "]}", 400,
       "too_many_items", tooMany},
  };
  for (const auto& c : cases) {
    auto r = decodeBatchSignRequest(Body(c.body, 7).source());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(apierror::httpStatus(r.error().Code), c.status) << c.name;
    EXPECT_EQ(r.error().Code, c.code) << c.name;
    EXPECT_EQ(r.error().Message, c.message) << c.name;
  }
}

TEST(BatchSignDecoderTest, FiftyItemsOverSeveralMembersInAnyMemberOrder) {
  const std::string body = "{\"pin\":\"0000\",\"items\":[" + items(20) +
                           "],\"Items\":[1,2],\"unknown\":{\"a\":[null]},\"items\":null,"
                           "\"items\":[" +
                           items(30) + "],\"slotId\":3} ignored after the object";
  auto r = decodeBatchSignRequest(Body(body, 5).source());
  ASSERT_TRUE(r) << r.error().Message;
  EXPECT_EQ(r->results.size(), 50u);
  EXPECT_EQ(r->signable.size(), 50u);
  EXPECT_EQ(r->slotID, 3u);
  EXPECT_EQ(r->pin.view(), "0000");
  EXPECT_EQ(r->signableIndexes.back(), 49u);
}

TEST(BatchSignDecoderTest, InvalidItemsGetTheirErrorInPlace) {
  // "d" holds 33,554,432 bytes of documents (signable), "e" one byte more (refused).
  const std::string big(kMaxBatchItemBytes - 4, 'A');
  const std::string body = R"({"items":[{"id":"a","contentXmlBase64":"QQ=="},)"
                           R"({"id":"b"},)"
                           R"({"ID":"c","CONTENTXMLBASE64":"QUI=","ExistingSgnBase64":"U0dO"},)"
                           R"({"id":"d","contentXmlBase64":")" +
                           big +
                           R"(","existingSgnBase64":"QUJD"},)"
                           R"({"id":"e","existingSgnBase64":"QUJDR","contentXmlBase64":")" +
                           big +
                           R"("},)"
                           R"(null,)"
                           R"({"id":"g","contentXmlBase64":"","unknown":[{}]}]})";
  auto r = decodeBatchSignRequest(Body(body, 65536).source());
  ASSERT_TRUE(r) << r.error().Message;
  ASSERT_EQ(r->results.size(), 7u);
  const std::string required = "contentXmlBase64 zorunludur.";
  const std::string tooLarge = "Bu belge izin verilen en büyük boyutu aşıyor.";
  const std::string wantError[] = {"", required, "", "", tooLarge, required, required};
  const std::string wantId[] = {"a", "b", "c", "d", "e", "", "g"};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(r->results[i].ID, wantId[i]) << i;
    EXPECT_EQ(r->results[i].Error, wantError[i]) << i;
  }
  EXPECT_EQ(r->signableIndexes, (std::vector<std::size_t>{0, 2, 3}));
  ASSERT_EQ(r->signable.size(), 3u);
  EXPECT_EQ(r->signable[1].ID, "c");
  EXPECT_TRUE(sameDocument(r->signable[1].Document, decodedDocument("QUI=", "U0dO")));
  EXPECT_EQ(r->signable[2].Document.ContentTextLength + r->signable[2].Document.ExistingTextLength,
            kMaxBatchItemBytes);
}

TEST(BatchSignDecoderTest, RefusesThe51stItemWithoutReadingTheRest) {
  const std::string rest(4 << 20, ' ');
  const std::string body = "{\"items\":[" + items(51) + rest + "]}";
  Body b(body, 4096);
  auto r = decodeBatchSignRequest(b.source());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code, "too_many_items");
  EXPECT_LT(b.consumed(), body.size() / 2);
}

// ---- a JSON null after a member, and the bounds of the short members ----

// A body made of parts, each a text repeated some number of times, produced only as the decoder
// pulls it: a body of 64 MiB without the test holding it.
ByteSource generated(std::vector<std::pair<std::string, std::size_t>> parts) {
  struct State {
    std::vector<std::pair<std::string, std::size_t>> parts;
    std::size_t part = 0, offset = 0;  // offset into the part's repeated text
  };
  auto st = std::make_shared<State>(State{std::move(parts)});
  return [st](char* buf, std::size_t n) -> Result<std::size_t> {
    std::size_t done = 0;
    while (done < n && st->part < st->parts.size()) {
      const auto& [text, times] = st->parts[st->part];
      const std::size_t total = text.size() * times;
      if (st->offset == total) {
        ++st->part;
        st->offset = 0;
        continue;
      }
      std::size_t take = std::min(n - done, total - st->offset);
      if (text.size() == 1) {
        std::memset(buf + done, text[0], take);
      } else {
        // Up to the end of the current repetition of the text.
        const std::size_t at = st->offset % text.size();
        take = std::min(take, text.size() - at);
        std::memcpy(buf + done, text.data() + at, take);
      }
      done += take;
      st->offset += take;
    }
    return done;
  };
}

TEST(BatchSignDecoderTest, NullLeavesAnItemMemberAsItWasTextAndLengthTogether) {
  const std::string required = "contentXmlBase64 zorunludur.";
  const std::string tooLarge = "Bu belge izin verilen en büyük boyutu aşıyor.";
  const std::size_t half = kMaxBatchItemBytes;  // each text alone is within the limit
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::size_t>> parts;
    std::string wantError;
  } cases[] = {
      {"content then null",
       {{R"({"items":[{"id":"a","contentXmlBase64":"QUJD","contentXmlBase64":null}]})", 1}},
       ""},
      {"id then null", {{R"({"items":[{"id":"a","contentXmlBase64":"QUJD","ID":null}]})", 1}}, ""},
      {"two documents of 32 MiB, then null for the second",
       {{R"({"items":[{"id":"a","contentXmlBase64":")", 1},
        {"A", half},
        {R"(","existingSgnBase64":")", 1},
        {"A", half},
        {R"(","existingSgnBase64":null}]})", 1}},
       tooLarge},
      {"a document over the limit (counted, not kept), then null",
       {{R"({"items":[{"id":"a","contentXmlBase64":")", 1},
        {"A", half + 1},
        {R"(","contentXmlBase64":null}]})", 1}},
       tooLarge},
      {"null, then nothing", {{R"({"items":[{"id":"a","contentXmlBase64":null}]})", 1}}, required},
  };
  for (const auto& c : cases) {
    auto r = decodeBatchSignRequest(generated(c.parts));
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message;
    ASSERT_EQ(r->results.size(), 1u) << c.name;
    EXPECT_EQ(r->results[0].ID, "a") << c.name;
    EXPECT_EQ(r->results[0].Error, c.wantError) << c.name;
    EXPECT_EQ(r->signable.size(), c.wantError.empty() ? 1u : 0u) << c.name;
    if (c.wantError.empty()) {
      EXPECT_TRUE(sameDocument(r->signable[0].Document, decodedDocument("QUJD"))) << c.name;
      EXPECT_EQ(r->signable[0].ID, "a") << c.name;
    }
  }
}

TEST(SignRequestDecoderTest, NullLeavesAMemberAsItWas) {
  auto r = decodeSignRequest(Body(R"({"contentXmlBase64":"QUJD","Pin":"1234","slotId":4,)"
                                  R"("existingSgnBase64":"U0dO","contentXmlBase64":null,)"
                                  R"("pin":null,"slotId":null,"EXISTINGSGNBASE64":null})")
                                 .source());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(sameDocument(r->Document, decodedDocument("QUJD", "U0dO")));
  EXPECT_EQ(r->Pin.view(), "1234");
  EXPECT_EQ(r->SlotID, 4u);

  CertificateRequest cert;
  ASSERT_TRUE(
      decodeCertificateRequest(Body(R"({"pin":"1234","slotId":2,"pin":null})").source(), cert));
  EXPECT_EQ(cert.Pin.view(), "1234");
  EXPECT_EQ(cert.SlotID, 2u);
}

enum class Route { Sign, Batch, Certificate };

struct Outcome {
  int status = 0;  // 200 for a batch that decoded
  std::string code, message;
  std::string pin, id;  // as decoded
};

// Runs a body through the route. "/api/sign" and "/api/certificate" answer through their handlers
// (without a card behind them, so a body that decodes fails later with another answer) and the
// decoder tells what was read; the batch decoder's record is the batch route's answer.
Outcome run(Route route, const std::string& body) {
  Outcome out;
  if (route == Route::Batch) {
    auto r = decodeBatchSignRequest(Body(body, 97).source());
    if (!r) {
      return {apierror::httpStatus(r.error().Code), r.error().Code, r.error().Message, "", ""};
    }
    out.status = 200;
    out.pin = r->pin.view();
    if (!r->results.empty()) out.id = r->results[0].ID;
    return out;
  }
  testing::RecordingContext ctx("POST", route == Route::Sign ? "/api/sign" : "/api/certificate");
  ctx.requestBody = body;
  if (route == Route::Sign) {
    signHandler(nullptr)(ctx);
    if (auto r = decodeSignRequest(Body(body, 97).source())) out.pin = r->Pin.view();
  } else {
    certificateHandler(nullptr)(ctx);
    CertificateRequest r;
    if (decodeCertificateRequest(Body(body, 97).source(), r)) out.pin = r.Pin.view();
  }
  out.status = ctx.status;
  auto j = nlohmann::json::parse(ctx.body, nullptr, false);
  if (j.is_object()) {
    out.code = j.value("code", "");
    out.message = j.value("message", "");
  }
  return out;
}

TEST(RequestDecodersTest, ShortMembersAreBoundedAndLongerOnesMakeTheRequestInvalid) {
  const std::string pin(kMaxPinBytes, '7');
  std::string turkishPin;  // the bound counts decoded bytes: "ş" is two
  for (std::size_t i = 0; i < kMaxPinBytes / 2; ++i) turkishPin += "ş";
  const std::string id(kMaxBatchItemIdBytes, 'i');
  const std::string name(kMaxJsonMemberNameBytes, 'n');
  const std::string doc = R"("contentXmlBase64":"QUJD")";
  auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  auto sign = [&](const std::string& members) { return "{" + members + doc + "}"; };
  auto batch = [&](const std::string& top, const std::string& item) {
    return "{" + top + R"("items":[{"id":"a",)" + item + doc + "}]}";
  };
  struct Case {
    std::string name;
    Route route;
    std::string body;
    bool accepted;
    std::string wantPin = "", wantId = "";
  } cases[] = {
      {"sign: pin at the bound", Route::Sign, sign("\"pin\":" + quoted(pin) + ","), true, pin},
      {"sign: pin one byte over", Route::Sign, sign("\"pin\":" + quoted(pin + "7") + ","), false},
      {"sign: pin of two-byte letters at the bound", Route::Sign,
       sign("\"pin\":" + quoted(turkishPin) + ","), true, turkishPin},
      {"sign: pin of two-byte letters, one byte over", Route::Sign,
       sign("\"pin\":" + quoted(turkishPin + "7") + ","), false},
      {"sign: member name at the bound", Route::Sign, sign(quoted(name) + ":1,"), true},
      {"sign: member name one byte over", Route::Sign, sign(quoted(name + "n") + ":1,"), false},

      {"certificate: pin at the bound", Route::Certificate, "{\"pin\":" + quoted(pin) + "}", true,
       pin},
      {"certificate: pin one byte over", Route::Certificate, "{\"pin\":" + quoted(pin + "7") + "}",
       false},
      {"certificate: member name at the bound", Route::Certificate,
       "{" + quoted(name) + ":[1],\"slotId\":1}", true},
      {"certificate: member name one byte over", Route::Certificate,
       "{" + quoted(name + "n") + ":[1],\"slotId\":1}", false},

      {"batch: pin at the bound", Route::Batch, batch("\"pin\":" + quoted(pin) + ",", ""), true,
       pin, "a"},
      {"batch: pin one byte over", Route::Batch, batch("\"pin\":" + quoted(pin + "7") + ",", ""),
       false},
      {"batch: id at the bound", Route::Batch, batch("", "\"id\":" + quoted(id) + ","), true, "",
       id},
      {"batch: id one byte over", Route::Batch, batch("", "\"id\":" + quoted(id + "i") + ","),
       false},
      {"batch: member name at the bound", Route::Batch, batch(quoted(name) + ":{},", ""), true, "",
       "a"},
      {"batch: member name one byte over", Route::Batch, batch(quoted(name + "n") + ":{},", ""),
       false},
      {"batch: item member name at the bound", Route::Batch, batch("", quoted(name) + ":null,"),
       true, "", "a"},
      {"batch: item member name one byte over", Route::Batch,
       batch("", quoted(name + "n") + ":null,"), false},
  };
  for (const auto& c : cases) {
    const Outcome got = run(c.route, c.body);
    if (c.accepted) {
      EXPECT_NE(got.status, 400) << c.name << ": " << got.message;
      EXPECT_EQ(got.pin, c.wantPin) << c.name;
      if (c.route == Route::Batch) {
        EXPECT_EQ(got.id, c.wantId) << c.name;
      }
    } else {
      EXPECT_EQ(got.status, 400) << c.name;
      EXPECT_EQ(got.code, "invalid_request") << c.name;
      EXPECT_EQ(got.message, "İstek JSON çözümlenemedi.") << c.name;
      EXPECT_EQ(got.pin, "") << c.name;  // nothing reached the card
    }
  }
}

// ---- documents decoded as they are read ----

// Each document is what its member's text decodes to, under every member rule, with the body
// arriving in small pieces.
TEST(SignRequestDecoderTest, DocumentsAreTheirMembersTextsDecoded) {
  const std::string long64 = base64Encode(std::string(100000, '\x7e'));
  const struct {
    std::string body, content, existing;
  } cases[] = {
      {R"({"contentXmlBase64":"PGE+PC9hPg==","slotId":2,"pin":"12","existingSgnBase64":"U0dO"})",
       "PGE+PC9hPg==", "U0dO"},
      {R"({"contentXmlBase64":"PGE\/\r\nPGI+","existingSgnBase64":"U0\nd\/"})",  // escapes
       "PGE/\r\nPGI+", "U0\nd/"},
      {R"({"contentXmlBase64":"QQ==","ContentXmlBase64":"Qg=="})", "QQ==", ""},  // exact name wins
      {R"({"CONTENTXMLBASE64":"Qg==","contentXmlBase64":"QQ=="})", "QQ==", ""},
      {R"({"contentxmlbase64":"Qg==","CONTENTXMLBASE64":"QQ=="})", "QQ==", ""},  // else the last
      {R"({"contentXmlBase64":"QQ==","contentXmlBase64":null,"existingSgnBase64":null})",
       "QQ==", ""},
      {R"({"contentXmlBase64":"QQ=!","existingSgnBase64":"@@"})", "QQ=!", "@@"},  // not Base64
      {R"({"contentXmlBase64":"QQ==","existingSgnBase64":"U0dOx"})", "QQ==", "U0dOx"},
      {R"({"slotId":1})", "", ""},
      {"{\"contentXmlBase64\":\"" + long64 + "\",\"existingSgnBase64\":\"" + long64 + "\"}", long64,
       long64},
  };
  for (const auto& c : cases) {
    auto r = decodeSignRequest(Body(c.body, 13).source(), c.body.size());
    ASSERT_TRUE(r) << c.body.substr(0, 80);
    EXPECT_TRUE(sameDocument(r->Document, decodedDocument(c.content, c.existing)))
        << c.body.substr(0, 80);
  }
  // And the digest is the content's.
  auto r = decodeSignRequest(Body(cases[0].body, 5).source());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Document.ContentSha256, cades::sha256("<a></a>").value());
  EXPECT_EQ(r->Document.ExistingSgn, "SGN");
  EXPECT_EQ(r->SlotID, 2u);
  EXPECT_EQ(r->Pin.view(), "12");
}

TEST(BatchSignDecoderTest, ItemDocumentsAreTheirTextsDecodedInTheirPlaces) {
  const std::string big(kMaxBatchItemBytes - 4, 'A');
  const std::string body = R"({"items":[{"id":"a","contentXmlBase64":"PGE+"},)"
                           R"({"id":"b"},)"
                           R"({"ID":"c","CONTENTXMLBASE64":"QUI=","ExistingSgnBase64":"U0dO"},)"
                           R"({"id":"d","contentXmlBase64":")" +
                           big +
                           R"(","existingSgnBase64":"QUJD"},)"
                           R"({"id":"e","existingSgnBase64":"QUJDR","contentXmlBase64":")" +
                           big +
                           R"("},)"
                           R"({"id":"f","contentXmlBase64":"QQ=!","existingSgnBase64":null},)"
                           R"({"id":"g","contentXmlBase64":"QQ==","contentXmlBase64":null}],)"
                           R"("pin":"0000","slotId":3})";
  auto r = decodeBatchSignRequest(Body(body, 65536).source());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->signableIndexes, (std::vector<std::size_t>{0, 2, 3, 5, 6}));
  EXPECT_EQ(r->slotID, 3u);
  EXPECT_EQ(r->pin.view(), "0000");
  const std::string required = "contentXmlBase64 zorunludur.";
  const std::string tooLarge = "Bu belge izin verilen en büyük boyutu aşıyor.";
  const std::string wantError[] = {"", required, "", "", tooLarge, "", ""};
  ASSERT_EQ(r->results.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(r->results[i].ID, std::string(1, static_cast<char>('a' + i))) << i;
    EXPECT_EQ(r->results[i].Error, wantError[i]) << i;
  }
  const struct {
    std::string id, content, existing;
  } want[] = {{"a", "PGE+", ""},
              {"c", "QUI=", "U0dO"},
              {"d", big, "QUJD"},
              {"f", "QQ=!", ""},
              {"g", "QQ==", ""}};
  ASSERT_EQ(r->signable.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(r->signable[i].ID, want[i].id);
    EXPECT_TRUE(
        sameDocument(r->signable[i].Document, decodedDocument(want[i].content, want[i].existing)))
        << want[i].id;
  }
}

}  // namespace
}  // namespace dokel::api
