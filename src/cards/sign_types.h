#pragma once

// The records of single and batch signing, as the sign endpoints hand them to the aggregator
// and get them back. Texts named ...Base64 are standard Base64 with padding.

#include <cstdint>
#include <string>

#include "core/secret.h"

namespace dokel::cards {

// The PIN is wiped when a request goes away; a request moves but is never copied.
struct SignRequest {
  std::string ContentXmlBase64;   // the document's content XML
  std::uint64_t SlotID = 0;       // the card's slot, as the readers endpoint lists it
  SecretString Pin;               // may be empty: no login then
  std::string ExistingSgnBase64;  // empty for a first signature; else a signer is appended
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
