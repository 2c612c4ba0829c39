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
  struct CollectedOutput final : Base64StreamDecoder::Output {
    std::string out;
    void bytes(std::string_view decoded) override { out.append(decoded); }
  } collected;
  collected.out.reserve(text.size() / 4 * 3);
  Base64StreamDecoder decoder(lineBreaks);
  decoder.feed(text, collected);
  decoder.finish();
  if (decoder.fault()) return std::unexpected(*decoder.fault());
  return std::move(collected.out);
}

void Base64StreamDecoder::reset() {
  offset_ = 0;
  group_ = 0;
  filled_ = 0;
  padding_ = 0;
  ended_ = false;
  fault_.reset();
}

void Base64StreamDecoder::finish() {
  if (!fault_ && filled_ != 0) fault_ = Base64Fault{static_cast<std::size_t>(offset_)};
}

void Base64StreamDecoder::feed(std::string_view text, Output& out) {
  const std::uint64_t base = offset_;
  offset_ += text.size();
  if (fault_) return;
  const bool skipLineBreaks = lineBreaks_ == Base64LineBreaks::Skip;
  // Decoded bytes leave in blocks: a piece of any size needs no more room than this.
  char block[3 * 4096];
  std::size_t used = 0;
  const auto flush = [&] {
    if (used > 0) out.bytes({block, used});
    used = 0;
  };
  const auto faultAt = [&](std::size_t i) {
    flush();
    fault_ = Base64Fault{static_cast<std::size_t>(base + i)};
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (ended_) {
      if (!skipLineBreaks || valueOf(text[i]) != kLineBreak) return faultAt(i);
      ++i;
      continue;
    }
    // Whole groups of four plain letters, the bulk of any document, in one step each.
    if (filled_ == 0) {
      while (i + 4 <= n) {
        const std::int8_t a = valueOf(text[i]), b = valueOf(text[i + 1]), c = valueOf(text[i + 2]),
                          d = valueOf(text[i + 3]);
        if ((a | b | c | d) < 0) break;
        const std::uint32_t group =
            (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
            (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
        if (used + 3 > sizeof block) flush();
        block[used++] = static_cast<char>((group >> 16) & 0xff);
        block[used++] = static_cast<char>((group >> 8) & 0xff);
        block[used++] = static_cast<char>(group & 0xff);
        i += 4;
      }
      if (i >= n) break;
    }
    const std::int8_t v = valueOf(text[i]);
    if (v >= 0) {
      if (padding_ > 0) return faultAt(i);
      group_ = (group_ << 6) | static_cast<std::uint32_t>(v);
    } else if (v == kLineBreak && skipLineBreaks) {
      ++i;
      continue;
    } else if (v == kPadding && filled_ >= 2) {
      // Padding fills only the last one or two places of the final group.
      ++padding_;
      group_ <<= 6;
    } else {
      return faultAt(i);
    }
    ++i;
    if (++filled_ < 4) continue;
    if (used + 3 > sizeof block) flush();
    block[used++] = static_cast<char>((group_ >> 16) & 0xff);
    if (padding_ < 2) block[used++] = static_cast<char>((group_ >> 8) & 0xff);
    if (padding_ < 1) block[used++] = static_cast<char>(group_ & 0xff);
    if (padding_ > 0) ended_ = true;
    group_ = 0;
    filled_ = 0;
  }
  flush();
}

Result<std::string> base64Decode(std::string_view text) {
  return decodeOrFail(text, Base64LineBreaks::Refuse);
}

Result<std::string> base64DecodeIgnoringNewlines(std::string_view text) {
  return decodeOrFail(text, Base64LineBreaks::Skip);
}

}  // namespace dokel
