/*
 * Checks the exact bytes of encoded JSON: member order, escaping and the line end that only API
 * bodies get.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace dokel {
namespace {

TEST(JsonEncodeTest, RecordsKeepDeclaredOrderMapsAreSorted) {
  nlohmann::ordered_json rec;
  rec["status"] = "ok";
  rec["version"] = "1.0.6";
  EXPECT_EQ(encodeApiBody(rec), "{\"status\":\"ok\",\"version\":\"1.0.6\"}\n");
  nlohmann::json map;
  map["b"] = 1;
  map["a"] = 2;
  EXPECT_EQ(encodeJson(map), "{\"a\":2,\"b\":1}");
}

TEST(JsonEncodeTest, EscapesHtmlCharactersAndReplacesInvalidUtf8) {
  nlohmann::ordered_json rec;
  rec["m"] = std::string("<a&b>\xff") + "ş";
  // The lone 0xFF becomes U+FFFD, three bytes, while the valid "ş" stays unescaped.
  EXPECT_EQ(encodeJson(rec), "{\"m\":\"\\u003ca\\u0026b\\u003e\xEF\xBF\xBDş\"}");
}

}  // namespace
}  // namespace dokel
