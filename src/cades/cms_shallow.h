#pragma once

// Shallow decoding of an existing signature file: only the outer layers are taken apart,
// everything else stays as the raw bytes read, to be carried over unchanged. Every view
// borrows the buffer that was decoded.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cades/der.h"
#include "core/error.h"

namespace dokel::cades {

struct CmsContentInfo {
  std::string_view ContentType;  // the OBJECT IDENTIFIER element
  RawElement Content;            // the element inside the explicit [0]
};

struct CmsSignedData {
  int64_t Version = 0;
  RawElement DigestAlgorithms;
  RawElement EncapContentInfo;
  std::optional<RawElement> Certificates;  // [0]
  std::optional<RawElement> CRLs;          // [1]
  RawElement SignerInfos;
};

struct CmsIssuerAndSerial {
  RawElement Issuer;        // the issuer Name
  std::string_view Serial;  // INTEGER contents
};

struct CmsSignerInfo {
  int64_t Version = 0;
  CmsIssuerAndSerial IssuerAndSerial;
  RawElement DigestAlgorithm;
  std::optional<RawElement> SignedAttrs;  // [0]
  RawElement SignatureAlgorithm;
  std::string_view Signature;
  std::optional<RawElement> UnsignedAttrs;  // [1]
};

struct CmsAttribute {
  std::string_view Type;  // the OBJECT IDENTIFIER element
  RawElement Values;      // the SET of values
};

struct ShallowSignedData {
  CmsSignedData signedData;
  std::vector<RawElement> signerInfos;  // the SignerInfos split, in file order
};

// A ContentInfo holding a SignedData with at least one SignerInfo. Bytes after the ContentInfo
// are ignored.
Result<ShallowSignedData> parseSignedDataShallow(std::string_view file);
template <TemporaryString T>
Result<ShallowSignedData> parseSignedDataShallow(T&&) = delete;

// A SignerInfo identified by issuer and serial (one identified by subject key identifier fails).
Result<CmsSignerInfo> decodeSignerInfo(std::string_view raw);
Result<CmsAttribute> decodeAttribute(std::string_view raw);

// The value of the first messageDigest signed attribute.
Result<std::string_view> signerInfoMessageDigest(std::string_view rawSignerInfo);

}  // namespace dokel::cades
