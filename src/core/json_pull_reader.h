#pragma once

// A pull JSON reader over a byte source: the body of a request is decoded token by token as it
// arrives, so that large bodies (a batch of documents) are never held twice and limits apply
// while reading. The reader checks the grammar (commas, colons, matching brackets) as it goes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/secret.h"

namespace dokel {

// Reads up to n bytes into buf; 0 means the end of the input.
using ByteSource = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

inline constexpr std::size_t kJsonNoLimit = static_cast<std::size_t>(-1);
// Member names (decoded bytes) and numbers (characters) longer than these are refused as soon as
// they pass the limit, wherever they occur, skipped values included: no request has a reason to
// come near them, and neither is ever stored whole before the check.
inline constexpr std::size_t kMaxJsonMemberNameBytes = 256;
inline constexpr std::size_t kMaxJsonNumberChars = 256;

enum class JsonTokenKind {
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  String,  // an object member's key or a string value
  Number,
  True,
  False,
  Null,
};

// Where the reader puts a scanned string's or number's text: a plain string, a secret, or a
// consumer of the caller's that takes the text piece by piece as it is read (a document decoded
// and digested on the way).
class JsonTextSink {
 public:
  virtual void append(const char* bytes, std::size_t n) = 0;
  // Empties the text before a new one is read into it.
  virtual void clear() = 0;
  // Empties the text, overwriting it first so that no block given back still holds it; release
  // also gives back its room.
  virtual void forget(bool release) = 0;
  virtual std::size_t size() const = 0;
  // A sink that keeps nothing reports the largest size: the reader then takes no room for it.
  virtual std::size_t capacity() const = 0;
  virtual void reserve(std::size_t n) = 0;

 protected:
  ~JsonTextSink() = default;
};

struct JsonToken {
  JsonTokenKind kind = JsonTokenKind::Null;
  std::string text;  // the decoded string, or the number as written; empty otherwise
};

class JsonPullReader {
 public:
  explicit JsonPullReader(ByteSource source, std::size_t bufferSize = 64 * 1024);
  // Request bodies carry PINs: the buffer is wiped when the reader goes away.
  ~JsonPullReader();
  JsonPullReader(JsonPullReader&&) = default;
  JsonPullReader& operator=(JsonPullReader&&) = default;

  // The input's declared length (a request's Content-Length). A kept string that outgrows the
  // buffer then takes room for the rest of the input at once instead of growing step by step:
  // a document of 30 MB is copied once, and untouched room costs no memory.
  void expectInputLength(std::uint64_t totalBytes) { inputLength_ = totalBytes; }

  // The next byte that is not white space, without consuming it. It may be a ',' or ':' that
  // the next token read will step over. nullopt at the end of the input or after a read error.
  std::optional<char> peekNonBlank();
  // True while the current array or object has more elements: the next byte is neither ']' nor
  // '}' (and there is one).
  bool more();

  // The next token. Fails on a read error, the end of the input and any syntax error. A string
  // value's text is kept whatever its size: where a string may come from outside, prefer
  // nextKind or readStringOrNull.
  Result<JsonToken> next();
  // The next token's kind only: a string's or number's text is scanned, never kept.
  Result<JsonTokenKind> nextKind();

  // Reads the next value whole and forgets it, without keeping its strings in memory.
  Status skipValue();

  // Reads a string value into out and returns its decoded length in bytes, or nullopt for a
  // JSON null, which leaves out as it was. When the length exceeds keepLimit, out is left empty
  // (what was stored is wiped) and the rest of the string is only counted, so an oversized value
  // never has to be held. A string longer than maxLength fails the read as soon as its length
  // passes maxLength, before the excess is stored; what was stored of it is wiped. Such a failure,
  // like a syntax error, breaks the reader for good.
  Result<std::optional<std::size_t>> readStringOrNull(std::string& out,
                                                      std::size_t keepLimit = kJsonNoLimit,
                                                      std::size_t maxLength = kJsonNoLimit);
  // readStringOrNull with a null counted as length 0 (out still unchanged): only for callers
  // that keep no length of their own beside the text.
  Result<std::size_t> readString(std::string& out, std::size_t keepLimit = kJsonNoLimit,
                                 std::size_t maxLength = kJsonNoLimit);
  // The same for a secret (a PIN): the decoded bytes go straight into out, never through a
  // string of their own, and out is wiped wherever the read gives them up.
  Result<std::optional<std::size_t>> readStringOrNull(SecretString& out,
                                                      std::size_t maxLength = kJsonNoLimit);
  Result<std::size_t> readString(SecretString& out, std::size_t maxLength = kJsonNoLimit);
  // The same for a sink of the caller's: the decoded text goes to out piece by piece as it is
  // read (out is cleared first; past keepLimit it is forgotten and the rest only counted).
  Result<std::optional<std::size_t>> readStringOrNull(JsonTextSink& out,
                                                      std::size_t keepLimit = kJsonNoLimit,
                                                      std::size_t maxLength = kJsonNoLimit);
  // Reads a non-negative integer value (no sign, fraction or exponent) into out; null leaves
  // out unchanged.
  Status readUnsigned(std::uint64_t& out);

  // Reads an object value member by member: for each key, onMember must consume the member's
  // value (read it or skip it). A null value counts as an object without members; any other
  // kind of value fails.
  Status readObject(const std::function<Status(std::string_view key)>& onMember);

 private:
  enum class Container { Object, Array };
  enum class Expect {
    Value,       // a value (top level, array start, after ',' in an array, after ':')
    ValueOrEnd,  // just after '['
    KeyOrEnd,    // just after '{'
    Key,         // after ',' in an object
    Colon,       // after a key
    CommaOrEnd,  // after an element or member value
    Done,        // the top-level value has been read
  };

  // Buffer access.
  std::optional<char> peekByte();
  bool fill();
  void skipBlanks();

  // How one token is read.
  struct TokenRead {
    JsonTextSink* sink = nullptr;  // where a string's or number's text goes; nullptr forgets it
    std::size_t keepLimit = 0;     // past this many bytes a string is only counted
    std::size_t maxLength = kJsonNoLimit;  // a longer string value fails the read
    std::size_t* decodedLength = nullptr;  // receives a string's decoded length
    bool valueOnly = false;                // refuse a member name or the end of a container
  };
  // What stands at the reader's position once a separator (',' or ':') is stepped over: the end
  // of a container (already consumed), or the first byte of a member name or of a value.
  struct TokenStart {
    std::optional<JsonTokenKind> closed = std::nullopt;
    bool key = false;
    char first = 0;
  };

  // Reads one token. Member names are bounded by kMaxJsonMemberNameBytes, string values by
  // read.maxLength.
  Result<JsonTokenKind> readToken(const TokenRead& read);
  Result<TokenStart> tokenStart(bool valueOnly);
  Result<JsonTokenKind> readValue(char first, const TokenRead& read);
  // A string's scan: plain runs, escapes and surrogate pairs (json_pull_reader.cpp).
  class StringScan;
  Status scanString(JsonTextSink* sink, std::size_t keepLimit, std::size_t maxLength,
                    std::size_t* decodedLength);
  // Four hex digits of a \u escape.
  std::optional<char32_t> readHex4();
  Status scanNumber(JsonTextSink* sink);
  Result<std::optional<std::size_t>> readStringInto(JsonTextSink& out, std::size_t keepLimit,
                                                    std::size_t maxLength);
  Status scanLiteral(std::string_view word);
  Status syntaxError(std::string_view what);
  Status tooLong(std::string_view what, std::size_t limit);
  void afterValue();

  ByteSource source_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t consumedBefore_ = 0;  // bytes of the input before the buffer's first byte
  std::optional<std::uint64_t> inputLength_;
  bool eof_ = false;
  std::optional<Error> readError_;
  // Once broken (a syntax error, a read error, a limit), every later read fails the same way.
  std::optional<Error> syntaxError_;

  std::vector<Container> stack_;
  Expect expect_ = Expect::Value;
};

// Assigns the members of an object to a record's fields by name, following the program's rule
// for requests: a member named exactly like the field wins; otherwise a member whose name
// differs only in ASCII letter case counts; among several such members the last one counts.
class MemberMatcher {
 public:
  explicit MemberMatcher(std::initializer_list<std::string_view> names);
  // The index (in the constructor's list) of the field whose value the member with this key
  // should be read into, or nullopt when its value is to be skipped.
  std::optional<std::size_t> match(std::string_view key);

 private:
  std::vector<std::string_view> names_;
  std::vector<bool> exactSeen_;
};

}  // namespace dokel
