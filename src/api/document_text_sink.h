#pragma once

// A document member of a sign request read straight into a DocumentDecoder: the JSON reader
// hands over the string's text piece by piece as it scans it, and the piece is decoded and
// digested at once, so no copy of the document is kept.

#include <cstddef>
#include <limits>
#include <string_view>

#include "cards/document_decoder.h"
#include "core/json_pull_reader.h"

namespace dokel::api {

class DocumentTextSink final : public JsonTextSink {
 public:
  enum class Part { Content, Existing };
  DocumentTextSink(cards::DocumentDecoder& decoder, Part part) : decoder_(decoder), part_(part) {}

  void append(const char* bytes, std::size_t n) override {
    if (part_ == Part::Content) {
      decoder_.feedContent({bytes, n});
    } else {
      decoder_.feedExisting({bytes, n});
    }
  }
  void clear() override { begin(); }
  void forget(bool) override { begin(); }
  std::size_t size() const override {
    return static_cast<std::size_t>(part_ == Part::Content ? decoder_.contentTextLength()
                                                           : decoder_.existingTextLength());
  }
  std::size_t capacity() const override { return std::numeric_limits<std::size_t>::max(); }
  void reserve(std::size_t) override {}

 private:
  void begin() {
    if (part_ == Part::Content) {
      decoder_.beginContent();
    } else {
      decoder_.beginExisting();
    }
  }

  cards::DocumentDecoder& decoder_;
  Part part_;
};

}  // namespace dokel::api
