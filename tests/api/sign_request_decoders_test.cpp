#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "api/batch_sign_decoder.h"
#include "api/sign_request_decoder.h"

namespace dokel::api {
namespace {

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
  EXPECT_EQ(r->ContentXmlBase64, "QQ==");
  EXPECT_EQ(r->SlotID, 7u);
  EXPECT_EQ(r->Pin, "1234");
  EXPECT_EQ(r->ExistingSgnBase64, "");
}

TEST(SignRequestDecoderTest, ExactNameWinsOverOtherCase) {
  auto r = decodeSignRequest(
      Body(R"({"contentXmlBase64":"exact","ContentXmlBase64":"folded"})").source());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ContentXmlBase64, "exact");
  r = decodeSignRequest(Body(R"({"PIN":"1","pIN":"2"})").source());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Pin, "2");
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
    EXPECT_EQ(r->ContentXmlBase64, "") << text;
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
    EXPECT_EQ(r.error().status, c.status) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
}

TEST(BatchSignDecoderTest, FiftyItemsOverSeveralMembersInAnyMemberOrder) {
  const std::string body = "{\"pin\":\"0000\",\"items\":[" + items(20) +
                           "],\"Items\":[1,2],\"unknown\":{\"a\":[null]},\"items\":null,"
                           "\"items\":[" +
                           items(30) + "],\"slotId\":3} ignored after the object";
  auto r = decodeBatchSignRequest(Body(body, 5).source());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->results.size(), 50u);
  EXPECT_EQ(r->signable.size(), 50u);
  EXPECT_EQ(r->slotID, 3u);
  EXPECT_EQ(r->pin, "0000");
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
  ASSERT_TRUE(r) << r.error().message;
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
  EXPECT_EQ(r->signable[1].ExistingSgnBase64, "U0dO");
  EXPECT_EQ(r->signable[2].ContentXmlBase64.size() + r->signable[2].ExistingSgnBase64.size(),
            kMaxBatchItemBytes);
}

TEST(BatchSignDecoderTest, RefusesThe51stItemWithoutReadingTheRest) {
  const std::string rest(4 << 20, ' ');
  const std::string body = "{\"items\":[" + items(51) + rest + "]}";
  Body b(body, 4096);
  auto r = decodeBatchSignRequest(b.source());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "too_many_items");
  EXPECT_LT(b.consumed(), body.size() / 2);
}

}  // namespace
}  // namespace dokel::api
