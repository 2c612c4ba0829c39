/*
 * Checks how JSON values are parsed and copied into typed fields. parseFirstValue yields a value,
 * findMember looks up names in it, and ObjectReader chains member calls that fill a record and
 * gather one status. Fields are written only from fitting values, so the tests start from defaults
 * they can recognise afterwards.
 */
#include "core/json_read.h"

#include <gtest/gtest.h>

namespace dokel::json {
namespace {

TEST(ParseFirstValueTest, ReadsOnlyTheFirstValue) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":1} trailing garbage)", R"({"a":1})"},
      {R"({"a":1}{"b":2})", R"({"a":1})"},
      {"  [1,2]\n]]]", "[1,2]"},
      {"true false", "true"},
      {"\"x\" 7", "\"x\""},
  };
  for (const auto& [text, first] : cases) {
    auto v = parseFirstValue(text);
    ASSERT_TRUE(v.has_value()) << text << ": " << v.error().text();
    // dump writes without spaces, so the expected text is the compact form of the value.
    EXPECT_EQ(v->dump(), first);
  }
}

TEST(ParseFirstValueTest, RejectsEmptyBrokenAndByteOrderMarkedInput) {
  for (const char* text : {"", "   ", "{", "{\"a\":}", "\xEF\xBB\xBF{}", "nul", "{'a':1}"}) {
    EXPECT_FALSE(parseFirstValue(text).has_value()) << text;
  }
}

TEST(FindMemberTest, ExactNameWinsOverOtherLetterCase) {
  auto obj = parseFirstValue(R"({"port":1,"Port":2,"PORT":3})").value();
  EXPECT_EQ(*findMember(obj, "Port"), 2);
  EXPECT_EQ(*findMember(obj, "pORt"), 3);  // no exact match: the last one in the file
  EXPECT_EQ(findMember(obj, "Ports"), nullptr);
  EXPECT_EQ(findMember(Value::array(), "Port"), nullptr);
}

struct Sample {
  // Defaults that differ from 0 and from empty, so an untouched field can be told from a cleared
  // one.
  int Count = 7;
  std::string Name = "default";
  std::vector<std::string> Tags{"t"};
  std::optional<bool> Flag;
};

Status readValue(const Value& v, Sample& out) {
  return ObjectReader(v)
      .member("count", out.Count)
      .member("name", out.Name)
      .member("tags", out.Tags)
      .member("flag", out.Flag)
      .status();
}

TEST(ObjectReaderTest, AWrongMemberIsSkippedAndReportedWhileOthersAreRead) {
  Sample s;
  auto st = readValue(parseFirstValue(R"({"Count":"12","NAME":"n","tags":["a",1],"flag":true,
                                         "unknown":{}})")
                          .value(),
                      s);
  ASSERT_FALSE(st.has_value());
  // Both "Count" and "tags" are wrong here; the status carries the one read first, under the name
  // given to member and not the spelling in the text.
  EXPECT_EQ(st.error().text(), "member \"count\": expected an integer, found a string");
  EXPECT_EQ(s.Count, 7);
  EXPECT_EQ(s.Name, "n");
  EXPECT_EQ(s.Tags, std::vector<std::string>{"t"});  // a list with a bad element is not taken
  EXPECT_EQ(s.Flag, true);
}

TEST(ObjectReaderTest, NullActsAsAbsentButEmptiesOptionalsAndLists) {
  Sample s;
  // Set beforehand, so that the null has something to empty.
  s.Flag = false;
  ASSERT_TRUE(readValue(
      parseFirstValue(R"({"count":null,"name":null,"tags":null,"flag":null})").value(), s));
  EXPECT_EQ(s.Count, 7);
  EXPECT_EQ(s.Name, "default");
  EXPECT_TRUE(s.Tags.empty());
  EXPECT_FALSE(s.Flag.has_value());

  Sample untouched;
  EXPECT_TRUE(readValue(Value(), untouched));  // a null record reads nothing
  EXPECT_FALSE(readValue(Value::array(), untouched));
}

TEST(ReadValueTest, IntegersMustBeWrittenAsIntegersInRange) {
  const struct {
    const char* text;
    bool ok;
    std::int64_t want;
  } cases[] = {
      {"42", true, 42},
      {"-1", true, -1},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"1.5", false, 0},
      {"1.0", false, 0},
      {"1e3", false, 0},
      {"\"42\"", false, 0},
      {"true", false, 0},
  };
  for (const auto& c : cases) {
    std::int64_t v = 0;
    // Qualified because the overload for Sample above hides the outer functions from an
    // unqualified call.
    auto st = json::readValue(parseFirstValue(c.text).value(), v);
    EXPECT_EQ(st.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.want);
    }
  }
  int narrow = 5;
  // 4294967296 is 2^32: cut down to 32 bits it would become 0, so it must be refused with the
  // target unchanged.
  EXPECT_FALSE(json::readValue(parseFirstValue("4294967296").value(), narrow));
  EXPECT_EQ(narrow, 5);
}

}  // namespace
}  // namespace dokel::json
