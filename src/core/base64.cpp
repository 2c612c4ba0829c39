#include "core/base64.h"

#include <array>
#include <cstdint>

namespace dokel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = makeDecodeTable();

std::unexpected<Error> illegalAt(std::size_t offset) {
  return fail("base64: invalid data at input byte " + std::to_string(offset));
}

// offsets maps a position in text back to the caller's input for the error text.
template <class OffsetFn>
Result<std::string> decode(std::string_view text, OffsetFn offsetOf) {
  if (text.size() % 4 != 0) return illegalAt(offsetOf(text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        // Padding only in the last group's last one or two places.
        if (!last || j < 2 || (j == 2 && text[i + 3] != '=')) return illegalAt(offsetOf(i + j));
        ++pad;
        group <<= 6;
        continue;
      }
      if (pad > 0) return illegalAt(offsetOf(i + j));
      const std::int8_t v = kDecode[static_cast<unsigned char>(c)];
      if (v < 0) return illegalAt(offsetOf(i + j));
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    out += static_cast<char>((group >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((group >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(group & 0xff);
  }
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = at(i) << 16;
    if (rest == 2) group |= at(i + 1) << 8;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  return decode(text, [](std::size_t k) { return k; });
}

Result<std::string> base64DecodeIgnoringNewlines(std::string_view text) {
  if (text.find_first_of("\r\n") == std::string_view::npos) return base64Decode(text);
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') compact += c;
  }
  // Only an error needs the position in the caller's text: walk to the k-th kept character then.
  return decode(compact, [text](std::size_t k) {
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      if (text[pos] == '\r' || text[pos] == '\n') continue;
      if (kept++ == k) return pos;
    }
    return text.size();
  });
}

}  // namespace dokel
