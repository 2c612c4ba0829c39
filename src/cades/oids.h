#pragma once

// The object identifiers of the signature files, as complete DER OBJECT IDENTIFIER elements.

#include <string>

#include "cades/der.h"

namespace dokel::cades::oid {

inline const std::string kData = encodeObjectIdentifier({1, 2, 840, 113549, 1, 7, 1});
inline const std::string kSignedData = encodeObjectIdentifier({1, 2, 840, 113549, 1, 7, 2});

inline const std::string kSha256 = encodeObjectIdentifier({2, 16, 840, 1, 101, 3, 4, 2, 1});
inline const std::string kSha256WithRsa = encodeObjectIdentifier({1, 2, 840, 113549, 1, 1, 11});
inline const std::string kEcdsaWithSha256 = encodeObjectIdentifier({1, 2, 840, 10045, 4, 3, 2});
inline const std::string kEd25519 = encodeObjectIdentifier({1, 3, 101, 112});

inline const std::string kContentType = encodeObjectIdentifier({1, 2, 840, 113549, 1, 9, 3});
inline const std::string kMessageDigest = encodeObjectIdentifier({1, 2, 840, 113549, 1, 9, 4});
inline const std::string kSigningTime = encodeObjectIdentifier({1, 2, 840, 113549, 1, 9, 5});
inline const std::string kSigningCertificateV2 =
    encodeObjectIdentifier({1, 2, 840, 113549, 1, 9, 16, 2, 47});

}  // namespace dokel::cades::oid
