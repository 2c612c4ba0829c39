#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmsverify/timestamp.h"

namespace dokel::cmsverify {

// One CMS SignerInfo of a signature file as inspection sees it.
struct SignerInfo {
  std::string Subject;           // common name of the certificate's subject
  std::string Issuer;            // the issuer's distinguished-name text
  std::string IssuerCommonName;  // common name of the issuer
  std::string SerialNumber;      // from the SignerInfo, decimal; empty when absent
  std::optional<Timestamp> SigningTime;
  std::optional<Timestamp> ValidFrom;
  std::optional<Timestamp> ValidTo;
  std::vector<std::string> KeyUsages;
  bool Qualified = false;
  std::string MaskedIdentityNo;
  bool Valid = false;
  std::string InvalidReason;  // never leaves the process
};

}  // namespace dokel::cmsverify
