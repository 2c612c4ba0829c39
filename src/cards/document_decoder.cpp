#include "cards/document_decoder.h"

#include <algorithm>
#include <utility>

namespace dokel::cards {

ByteBudget& existingSignatureBudget() {
  static ByteBudget budget(kExistingSignatureBudget);
  return budget;
}

void DocumentDecoder::BytesOutput::bytes(std::string_view decoded) {
  if (overBudget) return;
  const std::size_t needed = kept.size() + decoded.size();
  if (needed > kept.capacity()) {
    // Grown by half at a time, as the room is what the budget pays for.
    const std::size_t room = std::max(needed, kept.capacity() + kept.capacity() / 2);
    if (!share.grow(room - std::min<std::uint64_t>(room, share.bytes()))) {
      overBudget = true;
      std::string().swap(kept);
      share.release();
      return;
    }
    kept.reserve(room);
  }
  kept.append(decoded);
}

void DocumentDecoder::BytesOutput::restart() {
  std::string().swap(kept);
  share.release();
  overBudget = false;
}

void DocumentDecoder::beginContent() {
  content_.reset();
  contentDigest_.digest.reset();
}

void DocumentDecoder::beginExisting() {
  existing_.reset();
  existingBytes_.restart();
}

void DocumentDecoder::feedContent(std::string_view text) {
  content_.feed(text, contentDigest_);
}

void DocumentDecoder::feedExisting(std::string_view text) {
  existing_.feed(text, existingBytes_);
}

DecodedDocument DocumentDecoder::finish() {
  DecodedDocument out;
  content_.finish();
  out.ContentTextLength = content_.textLength();
  if (content_.fault()) {
    out.ContentFault = content_.fault()->Offset;
  } else if (auto digest = contentDigest_.digest.finish()) {
    out.ContentSha256 = std::move(*digest);
  }
  existing_.finish();
  out.ExistingTextLength = existing_.textLength();
  if (existing_.fault()) {
    out.ExistingFault = existing_.fault()->Offset;
  } else if (existingBytes_.overBudget) {
    out.ExistingOverBudget = true;
  } else {
    out.ExistingSgn = std::move(existingBytes_.kept);
    out.ExistingHold =
        std::exchange(existingBytes_.share, ByteBudget::Share(existingBytes_.budget));
  }
  beginContent();
  beginExisting();
  return out;
}

}  // namespace dokel::cards
