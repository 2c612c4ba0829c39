#include "core/base64.h"

#include <array>
#include <cstdint>

namespace dokel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Values 0 to 63 for the alphabet; the other bytes sorted into what the decoder tells apart.
constexpr std::int8_t kInvalid = -1;
constexpr std::int8_t kPadding = -2;
constexpr std::int8_t kLineBreak = -3;

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  table['='] = kPadding;
  table['\r'] = kLineBreak;
  table['\n'] = kLineBreak;
  return table;
}
constexpr auto kDecode = makeDecodeTable();

std::int8_t valueOf(char c) {
  return kDecode[static_cast<unsigned char>(c)];
}

Result<std::string> decodeOrFail(std::string_view text, Base64LineBreaks lineBreaks) {
  auto bytes = base64DecodeOrFault(text, lineBreaks);
  if (!bytes) {
    return fail("base64: invalid data at input byte " + std::to_string(bytes.error().Offset));
  }
  return std::move(*bytes);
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

std::expected<std::string, Base64Fault> base64DecodeOrFault(std::string_view text,
                                                            Base64LineBreaks lineBreaks) {
  const bool skipLineBreaks = lineBreaks == Base64LineBreaks::Skip;
  const auto faultAt = [](std::size_t offset) { return std::unexpected(Base64Fault{offset}); };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int filled = 0;  // places of the current group taken, padding included
  int padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::int8_t v = valueOf(text[i]);
    if (v >= 0) {
      if (padding > 0) return faultAt(i);
      group = (group << 6) | static_cast<std::uint32_t>(v);
    } else if (v == kLineBreak && skipLineBreaks) {
      continue;
    } else if (v == kPadding && filled >= 2) {
      // Padding fills only the last one or two places of the final group.
      ++padding;
      group <<= 6;
    } else {
      return faultAt(i);
    }
    if (++filled < 4) continue;
    out += static_cast<char>((group >> 16) & 0xff);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(group & 0xff);
    if (padding > 0) {
      for (std::size_t j = i + 1; j < text.size(); ++j) {
        if (!skipLineBreaks || valueOf(text[j]) != kLineBreak) return faultAt(j);
      }
      return out;
    }
    group = 0;
    filled = 0;
  }
  if (filled != 0) return faultAt(text.size());
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  return decodeOrFail(text, Base64LineBreaks::Refuse);
}

Result<std::string> base64DecodeIgnoringNewlines(std::string_view text) {
  return decodeOrFail(text, Base64LineBreaks::Skip);
}

}  // namespace dokel
