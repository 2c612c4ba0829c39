#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace dokel::cades {

// The contents of a DER SET OF: the element encodings sorted as byte strings, concatenated.
std::string derSetOfContents(std::vector<std::string> elements);

// The contents of the signed-attributes SET of a CAdES-BES signer: contentType (id-data),
// signingTime, messageDigest and signingCertificateV2, each a complete Attribute, in DER order.
// Wrapped with the SET tag these are the signed bytes; with [0] they are signedAttrs.
Result<std::string> encodeSignedAttributes(std::string_view messageDigest,
                                           std::string_view signingCertificateV2Value,
                                           std::chrono::sys_seconds signingTime);

}  // namespace dokel::cades
