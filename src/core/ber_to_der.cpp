#include "core/ber_to_der.h"

#include <cstdint>
#include <vector>

namespace dokel {
namespace {

constexpr int kMaxDepth = 64;

std::size_t lengthOctets(std::size_t len) {
  if (len < 0x80) return 1;
  std::size_t n = 1;
  for (std::size_t v = len; v != 0; v >>= 8) ++n;
  return n;
}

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

bool endOfContentsAt(std::string_view in, std::size_t pos, std::size_t limit) {
  return limit - pos >= 2 && in[pos] == '\0' && in[pos + 1] == '\0';
}

// The conversion runs in two passes, each linear in the input. The first checks the structure
// and, for every element whose encoding changes, marks where it starts and records the length
// of its rewritten contents (in the order the elements start). The second writes the output
// front to back with those lengths, copying unchanged elements whole. LenT holds a length of
// the output; 32 bits suffice for inputs below 512 MiB and halve the record.
template <class LenT>
class Converter {
 public:
  explicit Converter(std::string_view in) : in_(in) {}

  // First pass over the element at pos_, which must end by limit. Returns its size once
  // rewritten and sets changed when that differs from its encoding.
  Result<std::size_t> measure(std::size_t limit, bool& changed, int depth) {
    if (depth > kMaxDepth) return fail("asn1: nesting too deep");
    const std::size_t start = pos_;
    if (pos_ >= limit) return fail("asn1: truncated element");
    const auto first = static_cast<unsigned char>(in_[pos_++]);
    const bool constructed = (first & 0x20) != 0;
    if ((first & 0x1F) == 0x1F) {
      // High tag number form: base-128 digits, the last without the top bit.
      int n = 0;
      for (;;) {
        if (pos_ >= limit || ++n > 4) return fail("asn1: bad tag");
        if ((static_cast<unsigned char>(in_[pos_++]) & 0x80) == 0) break;
      }
    }
    const std::size_t tagSize = pos_ - start;
    if (pos_ >= limit) return fail("asn1: truncated length");
    const auto lb = static_cast<unsigned char>(in_[pos_++]);
    if (lb == 0x80) {
      if (!constructed) return fail("asn1: indefinite length on a primitive element");
      const std::size_t slot = reserveSlot();
      std::size_t contents = 0;
      for (;;) {
        if (endOfContentsAt(in_, pos_, limit)) {
          pos_ += 2;
          break;
        }
        if (pos_ >= limit) return fail("asn1: missing end-of-contents");
        bool ignored = false;
        auto child = measure(limit, ignored, depth + 1);
        if (!child) return child;
        contents += *child;
      }
      markChanged(start, slot, contents);
      changed = true;
      return tagSize + lengthOctets(contents) + contents;
    }
    std::size_t len = lb;
    if (lb > 0x80) {
      const int n = lb & 0x7F;
      if (n > 8 || lb == 0xFF) return fail("asn1: bad length");
      len = 0;
      for (int i = 0; i < n; ++i) {
        if (pos_ >= limit) return fail("asn1: truncated length");
        if (len > (SIZE_MAX >> 8)) return fail("asn1: bad length");
        len = (len << 8) | static_cast<unsigned char>(in_[pos_++]);
      }
    }
    if (len > limit - pos_) return fail("asn1: element longer than its container");
    const std::size_t end = pos_ + len;
    if (!constructed) {
      pos_ = end;
      return end - start;
    }
    // A definite-length constructed element: its children must fill it exactly. Its slot is
    // taken before its children's so that the record follows the order of the starts; it is
    // given back when no child changed (and then nothing inside it holds a slot either).
    const std::size_t slot = reserveSlot();
    std::size_t contents = 0;
    bool childChanged = false;
    while (pos_ < end) {
      auto child = measure(end, childChanged, depth + 1);
      if (!child) return child;
      contents += *child;
    }
    if (!childChanged) {
      lengths_.resize(slot);
      return end - start;
    }
    markChanged(start, slot, contents);
    changed = true;
    return tagSize + lengthOctets(contents) + contents;
  }

  std::size_t pos() const { return pos_; }

  // Second pass: writes the changed element starting at start; returns where it ends.
  std::size_t write(std::size_t start, std::string& out) {
    std::size_t p = start + 1;
    if ((static_cast<unsigned char>(in_[start]) & 0x1F) == 0x1F) {
      while ((static_cast<unsigned char>(in_[p++]) & 0x80) != 0) {
      }
    }
    out.append(in_, start, p - start);
    appendLength(out, lengths_[next_++]);
    const auto lb = static_cast<unsigned char>(in_[p++]);
    if (lb == 0x80) {
      while (!endOfContentsAt(in_, p, in_.size())) p = writeChild(p, out);
      return p + 2;
    }
    const std::size_t end = definiteEnd(p, lb);
    if (lb > 0x80) p += lb & 0x7F;  // the contents follow the length octets
    while (p < end) p = writeChild(p, out);
    return end;
  }

 private:
  // Takes the record's next slot; its element is marked once it is known to change.
  std::size_t reserveSlot() {
    lengths_.push_back(0);
    return lengths_.size() - 1;
  }
  void markChanged(std::size_t start, std::size_t slot, std::size_t contents) {
    if (changedStarts_.empty()) changedStarts_.resize(in_.size());
    changedStarts_[start] = true;
    lengths_[slot] = static_cast<LenT>(contents);
  }

  // The end of a definite-length element whose first length octet lb is at lengthPos - 1.
  std::size_t definiteEnd(std::size_t lengthPos, unsigned char lb) const {
    std::size_t len = lb;
    std::size_t p = lengthPos;
    if (lb > 0x80) {
      len = 0;
      for (int i = 0; i < (lb & 0x7F); ++i) len = (len << 8) | static_cast<unsigned char>(in_[p++]);
    }
    return p + len;
  }

  std::size_t writeChild(std::size_t start, std::string& out) {
    if (changedStarts_[start]) return write(start, out);
    // An unchanged element has a definite length: copy it whole.
    std::size_t p = start + 1;
    if ((static_cast<unsigned char>(in_[start]) & 0x1F) == 0x1F) {
      while ((static_cast<unsigned char>(in_[p++]) & 0x80) != 0) {
      }
    }
    const auto lb = static_cast<unsigned char>(in_[p++]);
    const std::size_t end = definiteEnd(p, lb);
    out.append(in_, start, end - start);
    return end;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<bool> changedStarts_;  // by input offset; empty while nothing changed
  std::vector<LenT> lengths_;        // contents lengths of the changed elements, by start
  std::size_t next_ = 0;             // the second pass's place in lengths_
};

template <class LenT>
Result<std::string> convert(std::string_view ber, TrailingBytes trailing) {
  Converter<LenT> converter(ber);
  bool changed = false;
  auto size = converter.measure(ber.size(), changed, 0);
  if (!size) return std::unexpected(size.error());
  if (converter.pos() != ber.size() && trailing == TrailingBytes::refused) {
    return fail("asn1: trailing data after the ContentInfo");
  }
  // DER input (the usual case) is returned as it is.
  if (!changed) return std::string(ber.substr(0, converter.pos()));
  std::string out;
  out.reserve(*size);
  converter.write(0, out);
  return out;
}

}  // namespace

Result<std::string> berToDer(std::string_view ber, TrailingBytes trailing) {
  // Each changed element takes at least two bytes of the input and gains at most eight: the
  // output stays below five times the input, under 4 GiB for inputs below 512 MiB.
  if (ber.size() < (std::size_t{1} << 29)) return convert<std::uint32_t>(ber, trailing);
  return convert<std::size_t>(ber, trailing);
}

}  // namespace dokel
