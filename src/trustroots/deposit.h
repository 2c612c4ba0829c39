#pragma once

// The certificate deposit: an XML file whose root holds a section of root certificates
// ("koksertifikalar" / "koksertifika") and one of intermediate certificates ("sertifikalar" /
// "sertifika"), each entry carrying one certificate in Base64 in its "mValue" child.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/openssl_ptr.h"

namespace dokel::trustroots {

struct DepoCertEntry {
  std::string Value;  // character data of "mValue"
};

struct Depo {
  std::vector<DepoCertEntry> KokSertifika;  // roots, in document order
  std::vector<DepoCertEntry> Sertifika;     // intermediates, in document order
};

// Element names are matched exactly; the root element's name is not checked; other elements are
// skipped. Sections that occur more than once add up.
Result<Depo> decodeDepo(std::string_view xml);

// Decodes each entry in order; the first failure stops with "cert <index>: <reason>".
Result<std::vector<X509Ptr>> parseDepoCerts(const std::vector<DepoCertEntry>& entries);

}  // namespace dokel::trustroots
