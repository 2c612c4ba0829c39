#pragma once

// A document's two Base64 texts decoded piece by piece as they arrive: the content straight into
// its SHA-256 (a detached signature needs nothing else of it), the existing signature file into
// its bytes (they are taken apart when a signer is appended).

#include <cstdint>

#include <string>
#include <string_view>
#include "core/byte_budget.h"

#include "cades/digest.h"
#include "cards/sign_types.h"
#include "core/base64.h"

namespace dokel::cards {

// Existing signature files that requests hold between their reading and their signing, all
// requests of the process together (the largest single one decodes to 24 MiB).
inline constexpr std::uint64_t kExistingSignatureBudget = 64u << 20;
ByteBudget& existingSignatureBudget();

class DocumentDecoder {
 public:
  explicit DocumentDecoder(ByteBudget& budget = existingSignatureBudget())
      : existingBytes_(budget) {}

  // A new text of the content or of the existing file begins; what an earlier one gave is
  // dropped (a later member of the same name replaces an earlier one).
  void beginContent();
  void beginExisting();
  void feedContent(std::string_view text);
  void feedExisting(std::string_view text);
  std::uint64_t contentTextLength() const { return content_.textLength(); }
  std::uint64_t existingTextLength() const { return existing_.textLength(); }

  // The document as it stands; the decoder then starts over.
  DecodedDocument finish();

 private:
  struct DigestOutput final : Base64StreamDecoder::Output {
    cades::Sha256Stream digest;
    void bytes(std::string_view decoded) override { digest.update(decoded); }
  };
  // Keeps the bytes while the budget has room for them, counting what the text's room takes.
  struct BytesOutput final : Base64StreamDecoder::Output {
    explicit BytesOutput(ByteBudget& b) : budget(b), share(b) {}
    ByteBudget& budget;
    ByteBudget::Share share;
    std::string kept;
    bool overBudget = false;
    void bytes(std::string_view decoded) override;
    void restart();
  };

  Base64StreamDecoder content_{Base64LineBreaks::Skip};
  DigestOutput contentDigest_;
  Base64StreamDecoder existing_{Base64LineBreaks::Skip};
  BytesOutput existingBytes_;
};

}  // namespace dokel::cards
