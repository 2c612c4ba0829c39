#pragma once

// A small DER reader and writer. Signature files must come out byte-exact and existing
// elements must be carried over exactly as read, so the encoding is done by hand here.
// The reader accepts definite, minimally encoded lengths only, unless told otherwise.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace dokel::cades {

namespace tag {
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kBitString = 0x03;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kObjectIdentifier = 0x06;
inline constexpr uint8_t kUtcTime = 0x17;
inline constexpr uint8_t kGeneralizedTime = 0x18;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kSet = 0x31;
// Context-specific, constructed: [0], [1], [4].
inline constexpr uint8_t kContext0 = 0xA0;
inline constexpr uint8_t kContext1 = 0xA1;
inline constexpr uint8_t kContext4 = 0xA4;
}  // namespace tag

// A std::string about to be destroyed: the readers below return views into their input, so
// they refuse one (string literals and live strings are fine).
template <class T>
concept TemporaryString =
    std::same_as<std::remove_cvref_t<T>, std::string> && !std::is_lvalue_reference_v<T>;

// One element as it stands in its input: the complete encoding (tag and length included) and
// its contents. Both views borrow the input buffer.
struct RawElement {
  uint8_t tag = 0;  // the first identifier byte
  std::string_view bytes;
  std::string_view contents;
};

// Which lengths a reader accepts. Signature files are read as DER: definite, minimal lengths.
// A certificate is read as the card stores it, and OpenSSL accepts definite lengths written
// with more bytes than needed, so its shallow reading accepts those too.
enum class LengthRule { Minimal, AnyDefinite };

// Reads the elements of a buffer one after another.
class DerReader {
 public:
  explicit DerReader(std::string_view input, LengthRule rule = LengthRule::Minimal)
      : rest_(input), rule_(rule) {}
  template <TemporaryString T>
  explicit DerReader(T&&, LengthRule = LengthRule::Minimal) = delete;

  bool atEnd() const { return rest_.empty(); }
  std::string_view rest() const { return rest_; }
  // The tag byte of the next element; 0 at the end.
  uint8_t peekTag() const { return rest_.empty() ? 0 : static_cast<uint8_t>(rest_[0]); }

  Result<RawElement> next();
  // The next element, which must carry expectedTag.
  Result<RawElement> next(uint8_t expectedTag);

 private:
  std::string_view rest_;
  LengthRule rule_;
};

// Every element of input, in order, until it is used up. Empty input gives an empty list.
Result<std::vector<RawElement>> splitASN1Elements(std::string_view input,
                                                  LengthRule rule = LengthRule::Minimal);
template <TemporaryString T>
Result<std::vector<RawElement>> splitASN1Elements(T&&, LengthRule = LengthRule::Minimal) = delete;

// Tag byte, DER length of contents, contents.
std::string wrapASN1(uint8_t tagByte, std::string_view contents);
std::string derLength(size_t length);

std::string encodeObjectIdentifier(std::initializer_list<uint32_t> arcs);
std::string encodeInteger(int64_t value);
// An INTEGER from big-endian two's-complement bytes, written with the fewest bytes.
std::string encodeIntegerFromBytes(std::string_view twosComplement);
std::string encodeOctetString(std::string_view bytes);

// The minimal two's-complement form of INTEGER contents: equal integers give equal bytes.
std::string_view minimalIntegerContents(std::string_view contents);
bool integersEqual(std::string_view contentsA, std::string_view contentsB);
// A small INTEGER's value (versions); fails when it does not fit in 64 bits.
Result<int64_t> decodeSmallInteger(std::string_view contents);

// UTCTime YYMMDDhhmmssZ for the years 1950 to 2049, GeneralizedTime YYYYMMDDhhmmssZ otherwise.
Result<std::string> encodeTime(std::chrono::sys_seconds time);

}  // namespace dokel::cades
