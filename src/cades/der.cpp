#include "cades/der.h"

#include <cstdint>
#include <cstdio>

namespace dokel::cades {
namespace {

std::string hexByte(uint8_t b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02x", b);
  return buf;
}

void appendBase128(std::string& out, uint64_t value) {
  char groups[10];
  int n = 0;
  do {
    groups[n++] = static_cast<char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<char>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

void appendDigits(std::string& out, int value, int width) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  out += buf;
}

}  // namespace

Result<RawElement> DerReader::next() {
  const std::string_view in = rest_;
  size_t pos = 0;
  if (in.empty()) return fail("asn1: missing element");

  const uint8_t first = static_cast<uint8_t>(in[pos++]);
  if ((first & 0x1F) == 0x1F) {
    // High tag number: base-128 continuation bytes, the first of them never 0x80.
    for (size_t count = 0;; ++count) {
      if (pos >= in.size()) return fail("asn1: truncated tag");
      const uint8_t b = static_cast<uint8_t>(in[pos++]);
      if (count == 0 && b == 0x80) return fail("asn1: non-minimal tag");
      if ((b & 0x80) == 0) break;
      if (count >= 4) return fail("asn1: tag too long");
    }
  }

  if (pos >= in.size()) return fail("asn1: truncated length");
  const uint8_t lengthByte = static_cast<uint8_t>(in[pos++]);
  size_t length = 0;
  if (lengthByte < 0x80) {
    length = lengthByte;
  } else if (lengthByte == 0x80) {
    return fail("asn1: indefinite length");
  } else {
    const size_t count = lengthByte & 0x7F;
    const bool minimal = rule_ == LengthRule::Minimal;
    if (count > (minimal ? sizeof(uint32_t) : sizeof(uint64_t))) {
      return fail("asn1: length too long");
    }
    if (in.size() - pos < count) return fail("asn1: truncated length");
    if (minimal && in[pos] == 0) return fail("asn1: non-minimal length");
    for (size_t i = 0; i < count; ++i) {
      if (length > (SIZE_MAX >> 8)) return fail("asn1: length too long");
      length = (length << 8) | static_cast<uint8_t>(in[pos++]);
    }
    if (minimal && length < 0x80) return fail("asn1: non-minimal length");
  }
  if (in.size() - pos < length) return fail("asn1: truncated element");

  RawElement element;
  element.tag = first;
  element.bytes = in.substr(0, pos + length);
  element.contents = in.substr(pos, length);
  rest_ = in.substr(pos + length);
  return element;
}

Result<RawElement> DerReader::next(uint8_t expectedTag) {
  if (atEnd()) return fail("asn1: missing element, want tag " + hexByte(expectedTag));
  if (peekTag() != expectedTag) {
    return fail("asn1: tag " + hexByte(peekTag()) + ", want " + hexByte(expectedTag));
  }
  return next();
}

Result<std::vector<RawElement>> splitASN1Elements(std::string_view input, LengthRule rule) {
  std::vector<RawElement> elements;
  DerReader reader(input, rule);
  while (!reader.atEnd()) {
    auto element = reader.next();
    if (!element) return std::unexpected(element.error());
    elements.push_back(*element);
  }
  return elements;
}

std::string derLength(size_t length) {
  std::string out;
  if (length < 0x80) {
    out.push_back(static_cast<char>(length));
    return out;
  }
  char bytes[sizeof(size_t)];
  int n = 0;
  for (size_t rest = length; rest != 0; rest >>= 8) bytes[n++] = static_cast<char>(rest & 0xFF);
  out.push_back(static_cast<char>(0x80 | n));
  while (n > 0) out.push_back(bytes[--n]);
  return out;
}

std::string wrapASN1(uint8_t tagByte, std::string_view contents) {
  std::string out(1, static_cast<char>(tagByte));
  out += derLength(contents.size());
  out += contents;
  return out;
}

std::string encodeObjectIdentifier(std::initializer_list<uint32_t> arcs) {
  // The first two arcs share one subidentifier: 40 * first + second.
  std::string contents;
  auto it = arcs.begin();
  const uint64_t first = it != arcs.end() ? *it++ : 0;
  const uint64_t second = it != arcs.end() ? *it++ : 0;
  appendBase128(contents, first * 40 + second);
  for (; it != arcs.end(); ++it) appendBase128(contents, *it);
  return wrapASN1(tag::kObjectIdentifier, contents);
}

std::string encodeInteger(int64_t value) {
  std::string bytes;
  for (int shift = 56; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<char>((static_cast<uint64_t>(value) >> shift) & 0xFF));
  }
  return encodeIntegerFromBytes(bytes);
}

std::string encodeIntegerFromBytes(std::string_view twosComplement) {
  std::string_view contents = minimalIntegerContents(twosComplement);
  if (contents.empty()) return wrapASN1(tag::kInteger, std::string(1, '\0'));
  return wrapASN1(tag::kInteger, contents);
}

std::string encodeOctetString(std::string_view bytes) {
  return wrapASN1(tag::kOctetString, bytes);
}

std::string_view minimalIntegerContents(std::string_view contents) {
  // A leading 00 before a byte without its top bit, or FF before one with it, adds nothing.
  while (contents.size() > 1) {
    const uint8_t lead = static_cast<uint8_t>(contents[0]);
    const bool nextTopBit = (static_cast<uint8_t>(contents[1]) & 0x80) != 0;
    if ((lead == 0x00 && !nextTopBit) || (lead == 0xFF && nextTopBit)) {
      contents.remove_prefix(1);
    } else {
      break;
    }
  }
  return contents;
}

bool integersEqual(std::string_view contentsA, std::string_view contentsB) {
  return minimalIntegerContents(contentsA) == minimalIntegerContents(contentsB);
}

Result<int64_t> decodeSmallInteger(std::string_view contents) {
  std::string_view minimal = minimalIntegerContents(contents);
  if (minimal.empty()) return fail("asn1: empty integer");
  if (minimal.size() > sizeof(int64_t)) return fail("asn1: integer too large");
  uint64_t value = (static_cast<uint8_t>(minimal[0]) & 0x80) ? ~uint64_t{0} : 0;
  for (char c : minimal) value = (value << 8) | static_cast<uint8_t>(c);
  return static_cast<int64_t>(value);
}

Result<std::string> encodeTime(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss<seconds> clock(time - day);
  const int yearNumber = static_cast<int>(date.year());
  if (yearNumber < 0 || yearNumber > 9999) return fail("asn1: year out of range");

  const bool utcTime = yearNumber >= 1950 && yearNumber <= 2049;
  std::string text;
  appendDigits(text, utcTime ? yearNumber % 100 : yearNumber, utcTime ? 2 : 4);
  appendDigits(text, static_cast<int>(static_cast<unsigned>(date.month())), 2);
  appendDigits(text, static_cast<int>(static_cast<unsigned>(date.day())), 2);
  appendDigits(text, static_cast<int>(clock.hours().count()), 2);
  appendDigits(text, static_cast<int>(clock.minutes().count()), 2);
  appendDigits(text, static_cast<int>(clock.seconds().count()), 2);
  text += 'Z';
  return wrapASN1(utcTime ? tag::kUtcTime : tag::kGeneralizedTime, text);
}

}  // namespace dokel::cades
