#include "cards/document_decoder.h"

#include <utility>

namespace dokel::cards {

void DocumentDecoder::beginContent() {
  content_.reset();
  contentDigest_.digest.reset();
}

void DocumentDecoder::beginExisting() {
  existing_.reset();
  std::string().swap(existingBytes_.kept);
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
  } else {
    out.ExistingSgn = std::move(existingBytes_.kept);
  }
  beginContent();
  beginExisting();
  return out;
}

DecodedDocument decodeDocumentTexts(std::string_view contentBase64,
                                    std::string_view existingBase64) {
  DocumentDecoder decoder;
  decoder.feedContent(contentBase64);
  decoder.feedExisting(existingBase64);
  return decoder.finish();
}

}  // namespace dokel::cards
