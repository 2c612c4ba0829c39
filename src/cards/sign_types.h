#pragma once

// The records of single and batch signing, as the sign endpoints hand them to the aggregator
// and get them back. Texts named ...Base64 are standard Base64 with padding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/byte_budget.h"
#include "core/secret.h"

namespace dokel::cards {

// A document whose Base64 texts were decoded as the request was read, so that it passes through
// memory once and only its digest stays: all that signing needs of it. A text that is not Base64
// is refused when the document is signed, before any card access.
struct DecodedDocument {
  std::uint64_t ContentTextLength = 0;       // 0: no content given
  std::string ContentSha256;                 // of the content's bytes (32 raw bytes)
  std::optional<std::size_t> ContentFault;   // where the content's text stops being Base64
  std::uint64_t ExistingTextLength = 0;      // 0: no existing signature file
  std::string ExistingSgn;                   // the existing signature file's bytes
  std::optional<std::size_t> ExistingFault;  // where its text stops being Base64
  // Existing signature files held by all requests together stay within a budget: a file that
  // did not fit is not kept, and its request is refused as busy.
  bool ExistingOverBudget = false;
  ByteBudget::Share ExistingHold;  // the budget's bytes that ExistingSgn holds
};

// The PIN is wiped when a request goes away; a request moves but is never copied.
struct SignRequest {
  std::uint64_t SlotID = 0;  // the card's slot, as the readers endpoint lists it
  SecretString Pin;          // may be empty: no login then
  // The content XML, and the existing signature file (none: a first signature; else a signer is
  // appended).
  DecodedDocument Document;
};

struct SignResult {
  std::string SgnBytes;            // the complete signature file
  std::string CertificateSubject;  // distinguished-name text of the signer's subject
  std::string CertificateSerial;   // the signer certificate's serial number in decimal
};

struct BatchSignItem {
  std::string ID;            // the caller's identifier, echoed in the result
  DecodedDocument Document;  // as in SignRequest
};

// A signed item carries the three signature members; a failed one carries Error only.
struct BatchSignItemResult {
  std::string ID;
  std::string SgnBase64;
  std::string CertificateSubject;
  std::string CertificateSerial;
  std::string Error;  // Turkish message; empty on success
};

}  // namespace dokel::cards
