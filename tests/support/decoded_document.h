#pragma once

// Sign requests' documents made from Base64 texts in tests, decoded the way the request readers
// decode them, and compared field by field (the budget's share aside).

#include <gtest/gtest.h>

#include <string_view>

#include "cards/document_decoder.h"

namespace dokel::testing {

inline cards::DecodedDocument decodedDocument(std::string_view contentBase64,
                                              std::string_view existingBase64 = {}) {
  cards::DocumentDecoder decoder;
  decoder.feedContent(contentBase64);
  decoder.feedExisting(existingBase64);
  return decoder.finish();
}

// What a fake signer keeps of a document it was handed; holds none of the budget.
inline cards::DecodedDocument copyOf(const cards::DecodedDocument& document) {
  cards::DecodedDocument out;
  out.ContentTextLength = document.ContentTextLength;
  out.ContentSha256 = document.ContentSha256;
  out.ContentFault = document.ContentFault;
  out.ExistingTextLength = document.ExistingTextLength;
  out.ExistingSgn = document.ExistingSgn;
  out.ExistingFault = document.ExistingFault;
  out.ExistingOverBudget = document.ExistingOverBudget;
  return out;
}

inline ::testing::AssertionResult sameDocument(const cards::DecodedDocument& got,
                                               const cards::DecodedDocument& want) {
  if (got.ContentTextLength != want.ContentTextLength) {
    return ::testing::AssertionFailure() << "content text length " << got.ContentTextLength
                                         << ", want " << want.ContentTextLength;
  }
  if (got.ContentSha256 != want.ContentSha256) {
    return ::testing::AssertionFailure() << "another content digest";
  }
  if (got.ContentFault != want.ContentFault) {
    return ::testing::AssertionFailure()
           << "content fault " << got.ContentFault.value_or(0) << " ("
           << got.ContentFault.has_value() << "), want " << want.ContentFault.value_or(0) << " ("
           << want.ContentFault.has_value() << ")";
  }
  if (got.ExistingTextLength != want.ExistingTextLength) {
    return ::testing::AssertionFailure() << "existing text length " << got.ExistingTextLength
                                         << ", want " << want.ExistingTextLength;
  }
  if (got.ExistingSgn != want.ExistingSgn) {
    return ::testing::AssertionFailure() << "other existing bytes (" << got.ExistingSgn.size()
                                         << ", want " << want.ExistingSgn.size() << ")";
  }
  if (got.ExistingFault != want.ExistingFault) {
    return ::testing::AssertionFailure()
           << "existing fault " << got.ExistingFault.value_or(0) << " ("
           << got.ExistingFault.has_value() << "), want " << want.ExistingFault.value_or(0) << " ("
           << want.ExistingFault.has_value() << ")";
  }
  if (got.ExistingOverBudget != want.ExistingOverBudget) {
    return ::testing::AssertionFailure() << "over budget " << got.ExistingOverBudget;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace dokel::testing
