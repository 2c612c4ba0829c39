#include "core/json_pull_reader.h"

#include "core/ascii_case.h"
#include "core/hex.h"
#include "core/utf8.h"

#include <openssl/crypto.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstring>

namespace dokel {
namespace {

// Deeper nesting than this is refused rather than followed (a body of brackets only).
constexpr std::size_t kMaxDepth = 10000;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr char32_t kReplacementChar = 0xFFFD;

// The first byte in [begin, limit) that ends a run of plain string bytes: a quote, a backslash
// or a control character (or limit). Documents arrive as strings of megabytes, so the search
// looks at sixteen bytes at a time where the processor allows.
const char* plainRunEnd(const char* begin, const char* limit) {
  const char* p = begin;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Bytes below 0x20, compared as signed after moving 0x00-0xff onto -128..127.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i below = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
  for (; limit - p >= 16; p += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                     _mm_cmplt_epi8(_mm_xor_si128(chunk, flip), below));
    const int mask = _mm_movemask_epi8(stops);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < limit && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
}

}  // namespace

namespace {

class PlainText final : public JsonTextSink {
 public:
  explicit PlainText(std::string& text) : text_(text) {}
  void append(const char* bytes, std::size_t n) override { text_.append(bytes, n); }
  void clear() override { text_.clear(); }
  void forget(bool release) override {
    // Wiped before it is shrunk, so the block that is given back holds nothing.
    OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
    if (release) text_.shrink_to_fit();
  }
  std::size_t size() const override { return text_.size(); }
  std::size_t capacity() const override { return text_.capacity(); }
  void reserve(std::size_t n) override { text_.reserve(n); }

 private:
  std::string& text_;
};

class SecretText final : public JsonTextSink {
 public:
  explicit SecretText(SecretString& secret) : secret_(secret) {}
  void append(const char* bytes, std::size_t n) override { secret_.append({bytes, n}); }
  void clear() override { secret_.clear(); }
  void forget(bool) override { secret_.clear(); }
  std::size_t size() const override { return secret_.size(); }
  std::size_t capacity() const override { return secret_.capacity(); }
  void reserve(std::size_t n) override { secret_.reserve(n); }

 private:
  SecretString& secret_;
};

}  // namespace

JsonPullReader::JsonPullReader(ByteSource source, std::size_t bufferSize)
    : source_(std::move(source)), buffer_(bufferSize == 0 ? 1 : bufferSize) {}

JsonPullReader::~JsonPullReader() {
  OPENSSL_cleanse(buffer_.data(), buffer_.size());
}

bool JsonPullReader::fill() {
  if (pos_ < end_) return true;
  if (eof_ || readError_) return false;
  auto n = source_(buffer_.data(), buffer_.size());
  if (!n) {
    readError_ = Error::wrap("json: read body: ", n.error());
    return false;
  }
  consumedBefore_ += end_;
  pos_ = 0;
  end_ = *n;
  if (end_ == 0) {
    eof_ = true;
    return false;
  }
  return true;
}

std::optional<char> JsonPullReader::peekByte() {
  if (!fill()) return std::nullopt;
  return buffer_[pos_];
}

void JsonPullReader::skipBlanks() {
  while (fill()) {
    while (pos_ < end_ && isBlank(buffer_[pos_])) ++pos_;
    if (pos_ < end_) return;
  }
}

std::optional<char> JsonPullReader::peekNonBlank() {
  skipBlanks();
  return peekByte();
}

bool JsonPullReader::more() {
  auto c = peekNonBlank();
  return c && *c != ']' && *c != '}';
}

Status JsonPullReader::tooLong(std::string_view what, std::size_t limit) {
  if (!syntaxError_) {
    syntaxError_ = Error("json: " + std::string(what) + " longer than " + std::to_string(limit) +
                         " at offset " + std::to_string(consumedBefore_ + pos_));
  }
  return fail(*syntaxError_);
}

Status JsonPullReader::syntaxError(std::string_view what) {
  if (!syntaxError_) {
    if (readError_) {
      syntaxError_ = *readError_;
    } else if (eof_ && pos_ >= end_) {
      syntaxError_ = Error("json: unexpected end of input");
    } else {
      syntaxError_ = Error("json: " + std::string(what) + " at offset " +
                           std::to_string(consumedBefore_ + pos_));
    }
  }
  return fail(*syntaxError_);
}

void JsonPullReader::afterValue() {
  expect_ = stack_.empty() ? Expect::Done : Expect::CommaOrEnd;
}

Result<JsonToken> JsonPullReader::next() {
  JsonToken token;
  PlainText text(token.text);
  auto r = readToken({.sink = &text, .keepLimit = kJsonNoLimit});
  if (!r) return std::unexpected(r.error());
  token.kind = *r;
  return token;
}

Result<JsonTokenKind> JsonPullReader::nextKind() {
  return readToken({});
}

Result<JsonTokenKind> JsonPullReader::readToken(const TokenRead& read) {
  if (syntaxError_) return std::unexpected(*syntaxError_);
  auto start = tokenStart(read.valueOnly);
  if (!start) return std::unexpected(start.error());
  if (start->closed) return *start->closed;
  if (!start->key) return readValue(start->first, read);

  if (read.valueOnly) return std::unexpected(syntaxError("expected a value, found a key").error());
  if (start->first != '"') return std::unexpected(syntaxError("expected a member name").error());
  ++pos_;
  if (auto s = scanString(read.sink, read.keepLimit, kMaxJsonMemberNameBytes, read.decodedLength);
      !s) {
    return std::unexpected(s.error());
  }
  expect_ = Expect::Colon;
  return JsonTokenKind::String;
}

Result<JsonPullReader::TokenStart> JsonPullReader::tokenStart(bool valueOnly) {
  skipBlanks();
  auto c = peekByte();
  if (!c) return std::unexpected(syntaxError("unexpected end of input").error());

  auto close = [&](Container kind) -> Result<TokenStart> {
    if (valueOnly) return std::unexpected(syntaxError("expected a value").error());
    ++pos_;
    stack_.pop_back();
    afterValue();
    return TokenStart{.closed = kind == Container::Object ? JsonTokenKind::EndObject
                                                          : JsonTokenKind::EndArray};
  };
  // Consumes the separator under the position; next is what may follow it.
  auto stepOver = [&](Expect next) -> Result<TokenStart> {
    ++pos_;
    expect_ = next;
    skipBlanks();
    c = peekByte();
    if (!c) return std::unexpected(syntaxError("unexpected end of input").error());
    return TokenStart{.key = next == Expect::Key, .first = *c};
  };

  switch (expect_) {
    case Expect::Done:
      return std::unexpected(syntaxError("data after the top-level value").error());
    case Expect::CommaOrEnd: {
      const Container top = stack_.back();
      if (*c == ',') return stepOver(top == Container::Object ? Expect::Key : Expect::Value);
      if ((*c == '}' && top == Container::Object) || (*c == ']' && top == Container::Array)) {
        return close(top);
      }
      return std::unexpected(syntaxError("expected ',' or the end of the container").error());
    }
    case Expect::Colon:
      if (*c != ':') return std::unexpected(syntaxError("expected ':'").error());
      return stepOver(Expect::Value);
    case Expect::KeyOrEnd:
      if (*c == '}') return close(Container::Object);
      return TokenStart{.key = true, .first = *c};
    case Expect::ValueOrEnd:
      if (*c == ']') return close(Container::Array);
      break;
    case Expect::Key:
      return TokenStart{.key = true, .first = *c};
    case Expect::Value:
      break;
  }
  return TokenStart{.first = *c};
}

Result<JsonTokenKind> JsonPullReader::readValue(char first, const TokenRead& read) {
  switch (first) {
    case '{':
    case '[':
      if (stack_.size() >= kMaxDepth) {
        return std::unexpected(syntaxError("nesting too deep").error());
      }
      ++pos_;
      stack_.push_back(first == '{' ? Container::Object : Container::Array);
      expect_ = first == '{' ? Expect::KeyOrEnd : Expect::ValueOrEnd;
      return first == '{' ? JsonTokenKind::BeginObject : JsonTokenKind::BeginArray;
    case '"': {
      ++pos_;
      if (auto s = scanString(read.sink, read.keepLimit, read.maxLength, read.decodedLength); !s) {
        return std::unexpected(s.error());
      }
      afterValue();
      return JsonTokenKind::String;
    }
    case 't':
    case 'f':
    case 'n': {
      const std::string_view word = first == 't' ? "true" : first == 'f' ? "false" : "null";
      if (auto s = scanLiteral(word); !s) return std::unexpected(s.error());
      afterValue();
      return first == 't'   ? JsonTokenKind::True
             : first == 'f' ? JsonTokenKind::False
                            : JsonTokenKind::Null;
    }
    default:
      if (first == '-' || isDigit(first)) {
        if (auto s = scanNumber(read.sink); !s) return std::unexpected(s.error());
        afterValue();
        return JsonTokenKind::Number;
      }
      return std::unexpected(syntaxError("invalid character").error());
  }
}

Status JsonPullReader::scanLiteral(std::string_view word) {
  for (char expected : word) {
    auto c = peekByte();
    if (!c || *c != expected) return syntaxError("invalid literal");
    ++pos_;
  }
  return {};
}

Status JsonPullReader::scanNumber(JsonTextSink* sink) {
  if (sink) sink->clear();
  // Past the limit the scan stops at once; the check after each part refuses the number.
  std::size_t chars = 0;
  auto take = [&]() {
    if (sink) sink->append(&buffer_[pos_], 1);
    ++pos_;
    ++chars;
  };
  auto digits = [&]() -> std::size_t {
    std::size_t n = 0;
    for (auto c = peekByte(); c && isDigit(*c) && chars <= kMaxJsonNumberChars; c = peekByte()) {
      take();
      ++n;
    }
    return n;
  };
  auto overLimit = [&] { return chars > kMaxJsonNumberChars; };
  auto invalid = [&] {
    return overLimit() ? tooLong("number", kMaxJsonNumberChars) : syntaxError("invalid number");
  };
  if (peekByte() == '-') take();
  auto c = peekByte();
  if (!c || !isDigit(*c)) return invalid();
  if (*c == '0') {
    take();
  } else {
    digits();
  }
  if (overLimit()) return tooLong("number", kMaxJsonNumberChars);
  if (peekByte() == '.') {
    take();
    if (digits() == 0) return invalid();
    if (overLimit()) return tooLong("number", kMaxJsonNumberChars);
  }
  c = peekByte();
  if (c == 'e' || c == 'E') {
    take();
    c = peekByte();
    if (c == '+' || c == '-') take();
    if (digits() == 0) return invalid();
    if (overLimit()) return tooLong("number", kMaxJsonNumberChars);
  }
  if (readError_) return syntaxError("read error");
  return {};
}

// One string's scan, from after its opening quote to after its closing quote. The decoded bytes
// are counted before they are stored: past maxLength the read fails, past keepLimit the string
// is only counted from then on.
class JsonPullReader::StringScan {
 public:
  StringScan(JsonPullReader& reader, JsonTextSink* sink, std::size_t keepLimit,
             std::size_t maxLength)
      : r_(reader), sink_(sink), keepLimit_(keepLimit), maxLength_(maxLength), keeping_(sink) {}

  Status run(std::size_t* decodedLength) {
    if (sink_) sink_->clear();
    bool afterBackslash = false;  // a backslash was consumed while pairing surrogates
    for (;;) {
      if (!afterBackslash) {
        auto stop = plainRun();
        if (!stop) return fail(stop.error());
        if (*stop == Stop::Quote) break;
      }
      afterBackslash = false;
      if (auto s = escape(afterBackslash); !s) return s;
    }
    if (decodedLength) *decodedLength = length_;
    return {};
  }

 private:
  enum class Stop { Quote, Backslash };

  // Copies runs of plain bytes in one step each (documents arrive as long Base64 strings) up
  // to the closing quote or a backslash, which it consumes.
  Result<Stop> plainRun() {
    for (;;) {
      if (!r_.fill()) return std::unexpected(r_.syntaxError("unterminated string").error());
      const char* begin = r_.buffer_.data() + r_.pos_;
      const char* limit = r_.buffer_.data() + r_.end_;
      const char* stop = plainRunEnd(begin, limit);
      const auto run = static_cast<std::size_t>(stop - begin);
      if (!admit(run)) return std::unexpected(refuse().error());
      if (keeping_) sink_->append(begin, run);
      r_.pos_ += run;
      if (stop == limit) {
        reserveRest();
        continue;
      }
      const char c = *stop;
      ++r_.pos_;
      if (c == '"') return Stop::Quote;
      if (c != '\\') return std::unexpected(r_.syntaxError("control character in string").error());
      return Stop::Backslash;
    }
  }

  // A kept string that outgrows the buffer takes room for the rest of the input once.
  void reserveRest() {
    if (!keeping_ || reserved_ || !r_.inputLength_) return;
    reserved_ = true;
    const std::uint64_t read = r_.consumedBefore_ + r_.pos_;
    const std::uint64_t rest = *r_.inputLength_ > read ? *r_.inputLength_ - read : 0;
    const std::uint64_t want =
        std::min<std::uint64_t>({sink_->size() + rest, keepLimit_, maxLength_});
    if (want > sink_->capacity()) sink_->reserve(static_cast<std::size_t>(want));
  }

  // The escape after a backslash.
  Status escape(bool& afterBackslash) {
    auto e = r_.peekByte();
    if (!e) return r_.syntaxError("unterminated string");
    ++r_.pos_;
    if (*e == 'u') return unicodeEscape(afterBackslash);
    const char simple = simpleEscape(*e);
    if (simple == 0) return r_.syntaxError("invalid escape");
    if (!admit(1)) return refuse();
    if (keeping_) sink_->append(&simple, 1);
    return {};
  }

  // A \u escape, with the low half of a surrogate pair when one follows. A surrogate half that
  // does not pair up becomes U+FFFD; a backslash after a lone high half that starts another
  // kind of escape is left consumed for the caller (afterBackslash).
  Status unicodeEscape(bool& afterBackslash) {
    auto first = r_.readHex4();
    if (!first) return r_.syntaxError("invalid \\u escape");
    char32_t cp = *first;
    for (;;) {
      if (cp < 0xD800 || cp > 0xDFFF) return emit(cp);
      if (cp >= 0xDC00) return emit(kReplacementChar);
      if (r_.peekByte() != '\\') return emit(kReplacementChar);
      ++r_.pos_;
      if (r_.peekByte() != 'u') {
        afterBackslash = true;
        return emit(kReplacementChar);
      }
      ++r_.pos_;
      auto low = r_.readHex4();
      if (!low) return r_.syntaxError("invalid \\u escape");
      if (*low >= 0xDC00 && *low <= 0xDFFF) {
        return emit(0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00));
      }
      if (auto s = emit(kReplacementChar); !s) return s;
      cp = *low;
    }
  }

  static char simpleEscape(char e) {
    switch (e) {
      case '"':
        return '"';
      case '\\':
        return '\\';
      case '/':
        return '/';
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      default:
        return 0;
    }
  }

  // Counts n more decoded bytes before they are stored. False when they would take the string
  // past maxLength; past keepLimit, the string is only counted from then on.
  bool admit(std::size_t n) {
    if (n > maxLength_ - length_) {
      if (keeping_) sink_->forget(false);
      return false;
    }
    length_ += n;
    if (keeping_ && length_ > keepLimit_) {
      keeping_ = false;
      sink_->forget(true);
    }
    return true;
  }

  Status emit(char32_t cp) {
    char bytes[4];
    const std::size_t n = encodeUtf8(cp, bytes);
    const bool admitted = admit(n);
    if (admitted && keeping_) sink_->append(bytes, n);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return admitted ? Status{} : refuse();
  }

  Status refuse() { return r_.tooLong("string", maxLength_); }

  JsonPullReader& r_;
  JsonTextSink* const sink_;
  const std::size_t keepLimit_;
  const std::size_t maxLength_;
  std::size_t length_ = 0;
  bool keeping_;
  bool reserved_ = false;  // room for the rest of the input was taken once
};

Status JsonPullReader::scanString(JsonTextSink* sink, std::size_t keepLimit, std::size_t maxLength,
                                  std::size_t* decodedLength) {
  return StringScan(*this, sink, keepLimit, maxLength).run(decodedLength);
}

std::optional<char32_t> JsonPullReader::readHex4() {
  char32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    auto c = peekByte();
    if (!c) return std::nullopt;
    const int h = hexDigitValue(*c);
    if (h < 0) return std::nullopt;
    ++pos_;
    v = (v << 4) | static_cast<char32_t>(h);
  }
  return v;
}

Status JsonPullReader::skipValue() {
  const std::size_t depth = stack_.size();
  auto first = readToken({.valueOnly = true});
  if (!first) return fail(first.error());
  if (*first != JsonTokenKind::BeginObject && *first != JsonTokenKind::BeginArray) return {};
  while (stack_.size() > depth) {
    auto t = readToken({});
    if (!t) return fail(t.error());
  }
  return {};
}

Result<std::optional<std::size_t>> JsonPullReader::readStringInto(JsonTextSink& out,
                                                                  std::size_t keepLimit,
                                                                  std::size_t maxLength) {
  if (syntaxError_) return std::unexpected(*syntaxError_);
  std::size_t length = 0;
  auto t = readToken({.sink = &out,
                      .keepLimit = keepLimit,
                      .maxLength = maxLength,
                      .decodedLength = &length,
                      .valueOnly = true});
  if (!t) return std::unexpected(t.error());
  if (*t == JsonTokenKind::Null) return std::nullopt;  // a literal never touches out
  if (*t != JsonTokenKind::String) {
    out.clear();  // a number's text may have landed there
    return std::unexpected(Error("json: expected a string value"));
  }
  return length;
}

Result<std::optional<std::size_t>> JsonPullReader::readStringOrNull(std::string& out,
                                                                    std::size_t keepLimit,
                                                                    std::size_t maxLength) {
  PlainText text(out);
  return readStringInto(text, keepLimit, maxLength);
}

Result<std::optional<std::size_t>> JsonPullReader::readStringOrNull(SecretString& out,
                                                                    std::size_t maxLength) {
  SecretText text(out);
  return readStringInto(text, kJsonNoLimit, maxLength);
}

Result<std::optional<std::size_t>> JsonPullReader::readStringOrNull(JsonTextSink& out,
                                                                    std::size_t keepLimit,
                                                                    std::size_t maxLength) {
  return readStringInto(out, keepLimit, maxLength);
}

Result<std::size_t> JsonPullReader::readString(SecretString& out, std::size_t maxLength) {
  auto r = readStringOrNull(out, maxLength);
  if (!r) return std::unexpected(r.error());
  return r->value_or(0);
}

Result<std::size_t> JsonPullReader::readString(std::string& out, std::size_t keepLimit,
                                               std::size_t maxLength) {
  auto r = readStringOrNull(out, keepLimit, maxLength);
  if (!r) return std::unexpected(r.error());
  return r->value_or(0);
}

Status JsonPullReader::readUnsigned(std::uint64_t& out) {
  std::string text;
  PlainText sink(text);
  // A string in its place is counted, not kept: it fails below whatever its size.
  auto t = readToken({.sink = &sink, .valueOnly = true});
  if (!t) return fail(t.error());
  if (*t == JsonTokenKind::Null) return {};
  if (*t != JsonTokenKind::Number) return fail("json: expected a non-negative integer");
  std::uint64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (text.empty() || text[0] == '-' || ec != std::errc() || ptr != last) {
    return fail("json: expected a non-negative integer");
  }
  out = value;
  return {};
}

Status JsonPullReader::readObject(const std::function<Status(std::string_view key)>& onMember) {
  auto t = readToken({.valueOnly = true});
  if (!t) return fail(t.error());
  if (*t == JsonTokenKind::Null) return {};
  if (*t != JsonTokenKind::BeginObject) return fail("json: expected an object");
  const std::size_t depth = stack_.size();
  for (;;) {
    std::string key;
    PlainText keySink(key);
    auto k = readToken({.sink = &keySink, .keepLimit = kJsonNoLimit});
    if (!k) return fail(k.error());
    if (*k == JsonTokenKind::EndObject) return {};
    if (auto s = onMember(key); !s) return s;
    // A member whose value the callback left alone is skipped here.
    if (expect_ == Expect::Colon && stack_.size() == depth) {
      if (auto s = skipValue(); !s) return s;
    }
  }
}

MemberMatcher::MemberMatcher(std::initializer_list<std::string_view> names)
    : names_(names), exactSeen_(names.size(), false) {}

std::optional<std::size_t> MemberMatcher::match(std::string_view key) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (key == names_[i]) {
      exactSeen_[i] = true;
      return i;
    }
  }
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (equalsIgnoringAsciiCase(key, names_[i])) {
      if (exactSeen_[i]) return std::nullopt;
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace dokel
