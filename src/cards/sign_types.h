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

// How a signer wants a request's documents: as their Base64 texts, or decoded while the request
// was read (Decoded below), so that a document passes through memory once and only its digest
// stays.
enum class DocumentForm { Text, Decoded };

// A document whose Base64 texts were decoded as they arrived: all that signing needs of it. A
// text that is not Base64 is refused when the document is signed, before any card access, as
// its text would be.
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

// The PIN is wiped when a request goes away; a request moves but is never copied. The two texts
// are empty when Decoded is set.
struct SignRequest {
  std::string ContentXmlBase64;   // the document's content XML
  std::uint64_t SlotID = 0;       // the card's slot, as the readers endpoint lists it
  SecretString Pin;               // may be empty: no login then
  std::string ExistingSgnBase64;  // empty for a first signature; else a signer is appended
  std::optional<DecodedDocument> Decoded = std::nullopt;
};

struct SignResult {
  std::string SgnBytes;            // the complete signature file
  std::string CertificateSubject;  // distinguished-name text of the signer's subject
  std::string CertificateSerial;   // the signer certificate's serial number in decimal
};

struct BatchSignItem {
  std::string ID;  // the caller's identifier, echoed in the result
  std::string ContentXmlBase64;
  std::string ExistingSgnBase64;
  std::optional<DecodedDocument> Decoded = std::nullopt;  // as in SignRequest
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
