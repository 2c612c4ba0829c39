#pragma once

// The records the reader aggregator produces for the API (their JSON form is the handlers').

#include <cstdint>
#include <string>

namespace dokel::cards {

// One reader that holds a card.
struct ReaderResponseEntry {
  std::uint64_t SlotID = 0;  // unique only together with the vendor
  std::string Label;
  std::string ManufacturerID;  // the reader's, not the token's
  bool HasToken = true;
  std::string VendorID;
  std::string VendorName;
  bool PinPad = false;  // the PIN is typed on the reader's keypad: a request may leave it out
};

// One vendor of the catalogue, or a loaded custom module.
struct VendorInfo {
  std::string ID;
  std::string Name;
  std::string Path;  // empty when not loaded
  bool Loaded = false;
};

// The certificate on a card, as texts.
struct CertificateInfo {
  std::uint64_t SlotID = 0;
  std::string Subject;
  std::string Issuer;
  std::string SerialNumber;  // decimal
  std::string ValidFrom;     // "2024-01-01T00:00:00Z"
  std::string ValidTo;
  bool PinPad = false;  // as in ReaderResponseEntry
};

}  // namespace dokel::cards
