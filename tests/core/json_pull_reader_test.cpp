/*
 * Exercises the pull reader through byte sources that control how input arrives: chunked deals out
 * a text in small portions, generated makes huge bodies on demand and counts what was taken. Tests
 * then pull tokens, strings, numbers or whole values and compare them with the expected ones.
 * Reading moves one way, so the order of calls on a reader has to follow the order of the JSON
 * text. Later tests turn to limits: what is merely counted, what is refused, and how much input is
 * consumed before a refusal.
 */
#include "core/json_pull_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dokel {
namespace {

// Hands out the text a few bytes at a time, so tokens straddle buffer refills.
ByteSource chunked(std::string text, std::size_t chunk = 1) {
  // The lambda is not mutable and may be copied, so the position lives behind a shared pointer;
  // copies then go on from the same place.
  auto pos = std::make_shared<std::size_t>(0);
  return [text = std::move(text), chunk, pos](char* buf, std::size_t n) -> Result<std::size_t> {
    // Takes the least of the room offered, the portion size and what is left. Once the text is
    // used up this is 0, which tells the reader that the input has ended.
    const std::size_t take = std::min({n, chunk, text.size() - *pos});
    std::memcpy(buf, text.data() + *pos, take);
    *pos += take;
    return take;
  };
}

// By default one byte arrives per call into a buffer of three, so even "true" cannot be held
// whole.
JsonPullReader readerOf(std::string text, std::size_t chunk = 1, std::size_t buffer = 3) {
  return JsonPullReader(chunked(std::move(text), chunk), buffer);
}

std::string describe(const JsonToken& t) {
  switch (t.kind) {
    case JsonTokenKind::BeginObject:
      return "{";
    case JsonTokenKind::EndObject:
      return "}";
    case JsonTokenKind::BeginArray:
      return "[";
    case JsonTokenKind::EndArray:
      return "]";
    case JsonTokenKind::String:
      return "s:" + t.text;
    case JsonTokenKind::Number:
      return "n:" + t.text;
    case JsonTokenKind::True:
      return "true";
    case JsonTokenKind::False:
      return "false";
    case JsonTokenKind::Null:
      return "null";
  }
  return "?";
}

// Reads tokens until the top-level value is complete; "ERR" marks a failure.
std::vector<std::string> tokensOf(const std::string& text) {
  auto r = readerOf(text);
  std::vector<std::string> out;
  // Counts open objects and arrays. A scalar at the top leaves it at 0, so the loop ends after one
  // token; "[1]" goes to 1 and back to 0.
  int depth = 0;
  do {
    auto t = r.next();
    if (!t) {
      out.push_back("ERR");
      break;
    }
    out.push_back(describe(*t));
    if (t->kind == JsonTokenKind::BeginObject || t->kind == JsonTokenKind::BeginArray) ++depth;
    if (t->kind == JsonTokenKind::EndObject || t->kind == JsonTokenKind::EndArray) --depth;
  } while (depth > 0);
  return out;
}

TEST(JsonPullReaderTest, TokenizesAcrossTinyBuffers) {
  EXPECT_EQ(tokensOf(R"( {"a" : [1, -2.5e+3, true, false, null, "x\"y"], "b":{}} )"),
            (std::vector<std::string>{"{", "s:a", "[", "n:1", "n:-2.5e+3", "true", "false", "null",
                                      "s:x\"y", "]", "s:b", "{", "}", "}"}));
}

TEST(JsonPullReaderTest, RefusesBrokenGrammar) {
  for (const char* text : {R"({"a" 1})", R"({"a":1 "b":2})",
                           "[1,]",       "[}",
                           R"({"a":})",  "{1:2}",
                           R"("abc)",    "\"a\x01\"",
                           "[01]",       "-",
                           "[1.]",       "[1e]",
                           "tru",        "[nul]",
                           "",           "   ",
                           R"("\x")",    R"("\u12g4")",
                           "{,}",        "[1 2]"}) {
    auto tokens = tokensOf(text);
    // Only the last entry matters, as valid tokens may come before the fault: "[1,]" gives its
    // bracket and number first.
    EXPECT_EQ(tokens.back(), "ERR") << text;
  }
}

TEST(JsonPullReaderTest, DecodesEscapesAndSurrogates) {
  struct Case {
    const char* json;
    std::string want;
  } cases[] = {
      {R"("\u00e7\n\t\/\\")", "\xC3\xA7\n\t/\\"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800x")", "\xEF\xBF\xBDx"},    // lone high half
      {R"("\ud800\n")", "\xEF\xBF\xBD\n"},  // high half followed by another escape
      {R"("\udc00")", "\xEF\xBF\xBD"},      // lone low half
      {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"\"ğüşİ\"", "ğüşİ"},
  };
  for (const auto& c : cases) {
    auto r = readerOf(c.json);
    std::string out;
    auto n = r.readString(out);
    ASSERT_TRUE(n) << c.json << ": " << n.error().text();
    EXPECT_EQ(out, c.want) << c.json;
    // The returned length counts decoded bytes, not characters of the source: the surrogate pair
    // is twelve characters of JSON but 4 bytes here.
    EXPECT_EQ(*n, c.want.size()) << c.json;
  }
}

TEST(JsonPullReaderTest, OversizedStringIsCountedNotKept) {
  auto r = readerOf(R"(["abcdef", "abc"])", 4, 4);
  ASSERT_EQ(r.next()->kind, JsonTokenKind::BeginArray);
  std::string out = "old";
  auto n = r.readString(out, 5);
  ASSERT_TRUE(n);
  // "abcdef" is 6 bytes against a limit of 5: the call succeeds and gives the true length, but the
  // old content is cleared and nothing is stored. The reader stands after the string, so "abc" can
  // be read next.
  EXPECT_EQ(*n, 6u);
  EXPECT_TRUE(out.empty());
  n = r.readString(out, 5);
  ASSERT_TRUE(n);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(r.next()->kind, JsonTokenKind::EndArray);
}

TEST(JsonPullReaderTest, ReadsUnsignedIntegersOnly) {
  struct Case {
    const char* json;
    bool ok;
    std::uint64_t want;
  } cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"18446744073709551615", true, 18446744073709551615ull},
      {"null", true, 7},  // left unchanged
      {"18446744073709551616", false, 0},
      {"-1", false, 0},
      {"-0", false, 0},
      {"1.5", false, 0},
      {"1.0", false, 0},
      {"1e2", false, 0},
      {R"("1")", false, 0},
      {"true", false, 0},
      {"[]", false, 0},
  };
  for (const auto& c : cases) {
    auto r = readerOf(c.json);
    // A start value that no other case expects, so that null leaving it alone can be told from a
    // written 0.
    std::uint64_t v = 7;
    auto s = r.readUnsigned(v);
    EXPECT_EQ(s.has_value(), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.json;
    }
  }
}

TEST(JsonPullReaderTest, SkipsWholeValuesAndMoreSeesTheEnd) {
  // The "}]" inside a string must not count as closing brackets, or the first skip would end too
  // early and the count of four would be off.
  auto r = readerOf(R"([{"a":[1,{"b":"}]"}]}, "x", [], 3])");
  ASSERT_EQ(r.next()->kind, JsonTokenKind::BeginArray);
  int skipped = 0;
  while (r.more()) {
    ASSERT_TRUE(r.skipValue());
    ++skipped;
  }
  EXPECT_EQ(skipped, 4);
  EXPECT_EQ(r.next()->kind, JsonTokenKind::EndArray);
  EXPECT_FALSE(r.next());  // nothing is read after the top-level value
}

TEST(JsonPullReaderTest, ReadObjectMembersAndNull) {
  auto r = readerOf(R"([{"Id":"a","skip":{"deep":[1,2]},"n":5}, null, 3])");
  ASSERT_EQ(r.next()->kind, JsonTokenKind::BeginArray);
  std::vector<std::string> seen;
  std::string id;
  // The callback may consume the member's value or leave it. Here only "Id" is read, so the reader
  // itself must step over the nested "skip" object and "n" to reach the next key.
  ASSERT_TRUE(r.readObject([&](std::string_view key) -> Status {
    seen.emplace_back(key);
    if (key == "Id") {
      auto s = r.readString(id);
      if (!s) return fail(s.error());
    }
    return {};  // other members are skipped by readObject
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"Id", "skip", "n"}));
  EXPECT_EQ(id, "a");
  int calls = 0;
  // The second element is null: it is consumed with success and without a callback. The third, a
  // number, is an error.
  ASSERT_TRUE(r.readObject([&](std::string_view) -> Status {
    ++calls;
    return {};
  }));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(r.readObject([](std::string_view) -> Status { return {}; }));
}

TEST(JsonPullReaderTest, DeepNestingIsRefused) {
  std::string deep(20000, '[');
  auto r = readerOf(deep, 4096, 4096);
  EXPECT_FALSE(r.skipValue());
}

TEST(JsonPullReaderTest, ReadErrorsSurfaceAndStick) {
  int calls = 0;
  JsonPullReader r(
      [&](char* buf, std::size_t) -> Result<std::size_t> {
        // The first call delivers the opening bracket alone, so the failure comes while the reader
        // looks for the first element.
        if (++calls == 1) {
          buf[0] = '[';
          return 1;
        }
        return fail("connection reset");
      },
      16);
  ASSERT_TRUE(r.next());
  // more can only say yes or no, so a failed read looks like the end of the array. A loop over
  // more must therefore be followed by next, which gives the error.
  EXPECT_FALSE(r.more());
  auto t = r.next();
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().text().find("connection reset"), std::string::npos);
  EXPECT_FALSE(r.next());
  EXPECT_EQ(calls, 2);  // a failed source is not asked again
}

}  // namespace
}  // namespace dokel

namespace dokel {
namespace {

TEST(JsonPullReaderTest, DeclaredLengthIsOnlyAHint) {
  const std::string text(300, 'x');
  const std::string json = "[\"" + text + "\",\"" + text + "\"]";
  // The hints are nothing, too little, the exact 607 bytes, and 2^40, which must not turn into a
  // reservation of that size.
  for (std::uint64_t declared :
       {std::uint64_t{0}, std::uint64_t{10}, std::uint64_t{json.size()}, std::uint64_t{1} << 40}) {
    auto r = readerOf(json, 7, 16);
    r.expectInputLength(declared);
    ASSERT_TRUE(r.next());
    std::string first, second;
    // A limit of 400 keeps the 300 bytes; the limit of 100 below drops them.
    ASSERT_TRUE(r.readString(first, 400));
    ASSERT_TRUE(r.readString(second, 100));  // over its limit: counted, not kept
    EXPECT_EQ(first, text) << declared;
    EXPECT_LE(first.capacity(), std::size_t{1} << 20) << declared;  // never beyond the limit
    EXPECT_TRUE(second.empty()) << declared;
  }
}

}  // namespace
}  // namespace dokel

namespace dokel {
namespace {

// A text of `before`, then `count` copies of `fill`, then `after`, made as the reader pulls it, so
// that a body of many megabytes is never held. pulled counts the bytes handed out.
ByteSource generated(std::string before, char fill, std::size_t count, std::string after,
                     std::shared_ptr<std::size_t> pulled) {
  // The texts are captured by copy, but pulled is shared with the test. It is the read position as
  // well as the count, so setting it to 0 restarts the text.
  return [=](char* buf, std::size_t n) -> Result<std::size_t> {
    const std::size_t total = before.size() + count + after.size();
    std::size_t done = 0;
    while (done < n && *pulled < total) {
      const std::size_t at = *pulled;
      if (at < before.size()) {
        buf[done] = before[at];
      } else if (at < before.size() + count) {
        buf[done] = fill;
      } else {
        // Past the fill, the index is taken relative to the end of the repeated part: with 2 bytes
        // before and 5 of fill, position 7 is the first byte of after.
        buf[done] = after[at - before.size() - count];
      }
      ++done;
      ++*pulled;
    }
    return done;
  };
}

TEST(JsonPullReaderTest, MemberNamesAreBoundedWhereverTheyOccur) {
  const std::string atCap(kMaxJsonMemberNameBytes, 'k');
  const std::string over = atCap + "k";
  // "ç" is two bytes once decoded: the bound counts decoded bytes.
  std::string escapedAtCap;
  // Six characters of source add two decoded bytes, so half the bound in repeats lands on it
  // exactly, provided that the bound is even.
  for (std::size_t i = 0; i < kMaxJsonMemberNameBytes / 2; ++i) escapedAtCap += "\\u00e7";
  struct Case {
    std::string name;
    std::string json;
    bool ok;
  } cases[] = {
      {"at the bound", "{\"" + atCap + "\":1}", true},
      {"one byte over", "{\"" + over + "\":1}", false},
      {"escaped, at the bound", "{\"" + escapedAtCap + "\":1}", true},
      {"escaped, one byte over", "{\"" + escapedAtCap + "a\":1}", false},
      {"second member over", "{\"a\":1,\"" + over + "\":1}", false},
      {"inside a skipped value", "[{\"a\":{\"" + over + "\":1}}]", false},
      {"long string values are no member names", "{\"a\":\"" + over + over + "\"}", true},
  };
  for (const auto& c : cases) {
    // Through the token reader, skipValue and readObject alike.
    auto tokens = tokensOf(c.json);
    EXPECT_EQ(tokens.back() != "ERR", c.ok) << c.name;
    auto skipping = readerOf(c.json, 64, 64);
    EXPECT_EQ(skipping.skipValue().has_value(), c.ok) << c.name;
    // One case wraps its object in an array, which readObject would refuse for a reason that has
    // nothing to do with name length.
    if (c.json[0] == '{') {
      auto members = readerOf(c.json, 64, 64);
      EXPECT_EQ(members.readObject([](std::string_view) -> Status { return {}; }).has_value(), c.ok)
          << c.name;
    }
  }
}

TEST(JsonPullReaderTest, StringsOverTheirMaximumAreRefused) {
  struct Case {
    std::string json;
    std::size_t max;
    bool ok;
  } cases[] = {
      {R"("abcd")", 4, true},
      {R"("abcde")", 4, false},
      {R"("ab\n\"")", 4, true},
      {R"("ab\n\"x")", 4, false},
      {R"("\u00e7\u00e7")", 4, true},    // 4 bytes decoded
      {R"("a\u00e7\u00e7")", 4, false},  // 5
      {R"("\ud83d\ude00")", 4, true},    // one 4-byte code point
      {R"("a\ud83d\ude00")", 4, false},
      {R"("a\ud800")", 4, true},  // a lone half becomes the 3-byte U+FFFD
      {R"("a\ud800")", 3, false},
      {R"("")", 0, true},
      {R"("a")", 0, false},
  };
  for (const auto& c : cases) {
    // The size serves as portion and buffer alike: 1 makes the limit fall across refills, 64 holds
    // the whole text at once.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{64}}) {
      auto r = readerOf(c.json, chunk, chunk);
      std::string out = "old";
      // Two separate limits: the second argument is the one past which a string is counted but not
      // kept, switched off here; the third is a hard maximum that fails the read and leaves the
      // reader broken.
      auto n = r.readStringOrNull(out, kJsonNoLimit, c.max);
      ASSERT_EQ(n.has_value(), c.ok) << c.json << " max " << c.max;
      if (c.ok) {
        ASSERT_TRUE(n->has_value());
        EXPECT_EQ(**n, out.size()) << c.json;
      } else {
        EXPECT_TRUE(out.empty()) << c.json;  // what was stored of it is gone
        EXPECT_FALSE(r.next()) << c.json;    // and the reader stays broken
      }
    }
  }
}

TEST(JsonPullReaderTest, AnOverlongStringIsRefusedAsItArrives) {
  // 64 MiB of string: refused after little more than the maximum has been pulled, never held.
  auto pulled = std::make_shared<std::size_t>(0);
  JsonPullReader r(generated("[\"", 'A', std::size_t{64} << 20, "\"]", pulled), 4096);
  ASSERT_TRUE(r.next());
  std::string out;
  auto n = r.readStringOrNull(out, kJsonNoLimit, 1024);
  ASSERT_FALSE(n);
  // At most 9216 bytes of the 64 MiB may be taken: the maximum of 1024 plus two buffers of 4096.
  // Checking the length only at the closing quote would pull everything.
  EXPECT_LE(*pulled, 1024u + 2 * 4096u);
  EXPECT_LE(out.capacity(), 2048u);

  // The same holds for a member name and for a number.
  *pulled = 0;
  // The first reader must not be used from here on, since it shares the position that was just set
  // back.
  JsonPullReader names(generated("{\"", 'k', std::size_t{64} << 20, "\":1}", pulled), 4096);
  // This takes the opening brace; the overlong name is met by the next call, which has to give up
  // within three buffers.
  ASSERT_TRUE(names.next());
  EXPECT_FALSE(names.next());
  EXPECT_LE(*pulled, 3 * 4096u);
  *pulled = 0;
  JsonPullReader number(generated("[1", '0', std::size_t{64} << 20, "]", pulled), 4096);
  ASSERT_TRUE(number.next());
  EXPECT_FALSE(number.next());
  EXPECT_LE(*pulled, 3 * 4096u);
}

TEST(JsonPullReaderTest, NumbersAreBoundedInLength) {
  // One digit short of the bound, so a single character in front reaches it and two exceed it.
  // Sign, point and exponent letter count too: "0." plus the digits less one is exactly at the
  // bound, and with all the digits it is one over.
  const std::string digits(kMaxJsonNumberChars - 1, '1');
  for (const auto& [json, ok] : std::vector<std::pair<std::string, bool>>{
           {"[1" + digits + "]", true},
           {"[12" + digits + "]", false},
           {"[-" + digits + "]", true},
           {"[-1" + digits + "]", false},
           {"[0." + digits.substr(1) + "]", true},
           {"[0." + digits + "]", false},
           {"[1e" + digits.substr(1) + "]", true},
           {"[1e" + digits + "]", false},
       }) {
    EXPECT_EQ(tokensOf(json).back() != "ERR", ok) << json.size();
  }
}

TEST(JsonPullReaderTest, NullLeavesAStringAsItWas) {
  auto r = readerOf(R"(["", null, "x"])");
  ASSERT_EQ(r.nextKind(), JsonTokenKind::BeginArray);
  std::string out = "old";
  auto n = r.readStringOrNull(out);
  // There are two layers to test: the outer one is empty on failure, the inner one on null. An
  // empty string has both and a length of 0.
  ASSERT_TRUE(n && n->has_value());
  EXPECT_EQ(**n, 0u);
  EXPECT_EQ(out, "");
  out = "kept";
  n = r.readStringOrNull(out);
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->has_value());
  EXPECT_EQ(out, "kept");
  // nextKind consumes the string without handing out its text, which is why the call after it
  // already finds the end of the array.
  auto kind = r.nextKind();  // a string read by kind only
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind, JsonTokenKind::String);
  EXPECT_EQ(r.nextKind(), JsonTokenKind::EndArray);
}

// A long string is searched sixteen bytes at a time: a quote, an escape or a control character
// is found at every place of a block, and a caller's sink gets the same text, in pieces, as a
// plain string does.
TEST(JsonPullReaderTest, LongStringsStopAtEveryKindOfByteWhereverItFalls) {
  // Gathers the pieces into one string, so the result can be compared no matter how the reader
  // divided it.
  struct PieceSink final : JsonTextSink {
    std::string text;
    int appends = 0;
    void append(const char* bytes, std::size_t n) override {
      text.append(bytes, n);
      ++appends;
    }
    void clear() override { text.clear(); }
    void forget(bool) override { text.clear(); }
    std::size_t size() const override { return text.size(); }
    // The largest std::size_t: the sink claims room for any length, in keeping with a reserve that
    // does nothing.
    std::size_t capacity() const override { return static_cast<std::size_t>(-1); }
    void reserve(std::size_t) override {}
  };
  // Forty head lengths run through all sixteen places of a block more than twice, so the special
  // byte also falls in the second and third blocks.
  for (std::size_t at = 0; at < 40; ++at) {
    const std::string head(at, 'A'), tail(37, 'b');
    // Seven bytes are fewer than one block, so the search must cope with short remainders; 64 KiB
    // takes the whole text in one go.
    for (const std::size_t buffer : {std::size_t{7}, std::size_t{64 * 1024}}) {
      // An escape: decoded in place, the rest read on.
      {
        auto r = readerOf("\"" + head + "\\/" + tail + "\"", 4096, buffer);
        PieceSink sink;
        auto n = r.readStringOrNull(sink);
        ASSERT_TRUE(n && n->has_value()) << at;
        EXPECT_EQ(sink.text, head + "/" + tail) << at;
        EXPECT_EQ(**n, sink.text.size());
      }
      // The closing quote: what follows is the next token.
      {
        // The number after the comma shows that the search did not run past the quote: a lost byte
        // would change it or break the grammar.
        auto r = readerOf("[\"" + head + "\"," + std::to_string(at) + "]", 4096, buffer);
        ASSERT_EQ(r.nextKind(), JsonTokenKind::BeginArray);
        std::string out;
        ASSERT_TRUE(r.readString(out)) << at;
        EXPECT_EQ(out, head);
        auto number = r.next();
        ASSERT_TRUE(number);
        EXPECT_EQ(number->text, std::to_string(at));
      }
      // Control characters (and only they: 0x20 and bytes over 0x7f are text) are refused.
      for (const char bad : {'\x01', '\x1f', '\n'}) {
        auto r = readerOf("\"" + head + bad + tail + "\"", 4096, buffer);
        std::string out;
        EXPECT_FALSE(r.readString(out)) << at << " " << int(bad);
      }
      // A space is the lowest byte allowed. 0xC3 and 0xA7 are negative where char is signed, so a
      // signed comparison with 0x20 would wrongly refuse them.
      auto r = readerOf("\"" + head + " \x7f\xc3\xa7" + tail + "\"", 4096, buffer);
      std::string out;
      ASSERT_TRUE(r.readString(out)) << at;
      EXPECT_EQ(out, head + " \x7f\xc3\xa7" + tail);
    }
  }
}

}  // namespace
}  // namespace dokel
