#include "cmsverify/ber_to_der.h"

#include <cstdint>

namespace dokel::cmsverify {
namespace {

constexpr int kMaxDepth = 64;

void appendLength(std::string& out, std::size_t len) {
  if (len < 0x80) {
    out += static_cast<char>(len);
    return;
  }
  char bytes[sizeof(std::size_t)];
  int n = 0;
  for (std::size_t v = len; v != 0; v >>= 8) bytes[n++] = static_cast<char>(v & 0xFF);
  out += static_cast<char>(0x80 | n);
  while (n > 0) out += bytes[--n];
}

class Converter {
 public:
  // With emit false the input is only checked and measured: nothing is appended to out.
  Converter(std::string_view in, bool emit) : in_(in), emit_(emit) {}

  // Converts the element at pos_ into out; sets changed when its encoding differs from the input.
  Status element(std::string& out, bool& changed, int depth) {
    if (depth > kMaxDepth) return fail("asn1: nesting too deep");
    const std::size_t start = pos_;
    if (pos_ >= in_.size()) return fail("asn1: truncated element");
    const auto first = static_cast<unsigned char>(in_[pos_++]);
    const bool constructed = (first & 0x20) != 0;
    if ((first & 0x1F) == 0x1F) {
      // High tag number form: base-128 digits, the last without the top bit.
      int n = 0;
      for (;;) {
        if (pos_ >= in_.size() || ++n > 4) return fail("asn1: bad tag");
        if ((static_cast<unsigned char>(in_[pos_++]) & 0x80) == 0) break;
      }
    }
    const std::string_view tag = in_.substr(start, pos_ - start);
    if (pos_ >= in_.size()) return fail("asn1: truncated length");
    const auto lb = static_cast<unsigned char>(in_[pos_++]);
    if (lb == 0x80) {
      if (!constructed) return fail("asn1: indefinite length on a primitive element");
      std::string content;
      for (;;) {
        if (in_.substr(pos_).starts_with(std::string_view("\0\0", 2))) {
          pos_ += 2;
          break;
        }
        if (pos_ >= in_.size()) return fail("asn1: missing end-of-contents");
        bool ignored = false;
        if (auto st = element(content, ignored, depth + 1); !st) return st;
      }
      if (emit_) {
        out += tag;
        appendLength(out, content.size());
        out += content;
      }
      changed = true;
      return {};
    }
    std::size_t len = lb;
    if (lb > 0x80) {
      const int n = lb & 0x7F;
      if (n > 8 || lb == 0xFF) return fail("asn1: bad length");
      len = 0;
      for (int i = 0; i < n; ++i) {
        if (pos_ >= in_.size()) return fail("asn1: truncated length");
        if (len > (SIZE_MAX >> 8)) return fail("asn1: bad length");
        len = (len << 8) | static_cast<unsigned char>(in_[pos_++]);
      }
    }
    if (len > in_.size() - pos_) return fail("asn1: element longer than its container");
    const std::size_t end = pos_ + len;
    if (!constructed) {
      pos_ = end;
      if (emit_) out += in_.substr(start, end - start);
      return {};
    }
    // A definite-length constructed element: its children must fill it exactly.
    std::string content;
    bool childChanged = false;
    const std::string_view saved = in_;
    in_ = in_.substr(0, end);
    while (pos_ < end) {
      if (auto st = element(content, childChanged, depth + 1); !st) {
        in_ = saved;
        return st;
      }
    }
    in_ = saved;
    if (!childChanged) {
      if (emit_) out += in_.substr(start, end - start);
      return {};
    }
    if (emit_) {
      out += tag;
      appendLength(out, content.size());
      out += content;
    }
    changed = true;
    return {};
  }

  std::size_t pos() const { return pos_; }

 private:
  std::string_view in_;
  bool emit_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<std::string> berToDer(std::string_view ber) {
  // A first pass checks the structure; DER input (the usual case) is then returned as it is.
  std::string out;
  bool changed = false;
  Converter check(ber, false);
  if (auto st = check.element(out, changed, 0); !st) return std::unexpected(st.error());
  if (check.pos() != ber.size()) return fail("asn1: trailing data after the ContentInfo");
  if (!changed) return std::string(ber);
  Converter convert(ber, true);
  changed = false;
  if (auto st = convert.element(out, changed, 0); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace dokel::cmsverify
