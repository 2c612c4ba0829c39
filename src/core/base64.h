#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel {

// Base64 of RFC 4648: the standard alphabet with '=' padding. Bytes are held in std::string.

std::string base64Encode(std::string_view bytes);

// Strict: only the alphabet, a length that is a multiple of four, padding only at the end.
// Unused bits in the last group are not checked, as most encoders' output is accepted that way.
Result<std::string> base64Decode(std::string_view text);

// As base64Decode, but carriage returns and line feeds anywhere in text are skipped (wrapped
// Base64 as some clients send it).
Result<std::string> base64DecodeIgnoringNewlines(std::string_view text);

// The decoder under both, for callers that word the failure themselves.
enum class Base64LineBreaks { Refuse, Skip };
// Where text stops being Base64: the offset in text of the first byte that cannot stand where it
// does, or text's length when text ends inside a group of four.
struct Base64Fault {
  std::size_t Offset = 0;
};
std::expected<std::string, Base64Fault> base64DecodeOrFault(std::string_view text,
                                                            Base64LineBreaks lineBreaks);

// The same decoder over a text that arrives in pieces: each piece is decoded as it comes and its
// bytes handed on at once, so that a document is never held whole, as text or as bytes. The
// verdict and the fault's offset are those of base64DecodeOrFault over the pieces joined.
class Base64StreamDecoder {
 public:
  // Receives the decoded bytes of one piece (possibly none), in order.
  class Output {
   public:
    virtual void bytes(std::string_view decoded) = 0;

   protected:
    ~Output() = default;
  };

  explicit Base64StreamDecoder(Base64LineBreaks lineBreaks) : lineBreaks_(lineBreaks) {}

  // Decodes the next piece. Once a fault has been found, later pieces are only counted.
  void feed(std::string_view text, Output& out);
  // The input has ended: a group left open is a fault at the text's end.
  void finish();
  // Back to the start of a new text.
  void reset();

  const std::optional<Base64Fault>& fault() const { return fault_; }
  std::uint64_t textLength() const { return offset_; }

 private:
  Base64LineBreaks lineBreaks_;
  std::uint64_t offset_ = 0;  // text bytes fed so far
  std::uint32_t group_ = 0;
  int filled_ = 0;  // places of the current group taken, padding included
  int padding_ = 0;
  bool ended_ = false;  // the padded final group is complete: only line breaks may follow
  std::optional<Base64Fault> fault_;
};

}  // namespace dokel
