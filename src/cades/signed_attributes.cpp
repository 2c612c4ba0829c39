#include "cades/signed_attributes.h"

#include <algorithm>

#include "cades/der.h"
#include "cades/oids.h"

namespace dokel::cades {
namespace {

std::string encodeAttribute(std::string_view type, std::string_view value) {
  return wrapASN1(tag::kSequence, std::string(type) + wrapASN1(tag::kSet, value));
}

bool lessAsBytes(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
  });
}

}  // namespace

std::string derSetOfContents(std::vector<std::string> elements) {
  std::sort(elements.begin(), elements.end(), lessAsBytes);
  std::string out;
  for (const std::string& element : elements) out += element;
  return out;
}

Result<std::string> encodeSignedAttributes(std::string_view messageDigest,
                                           std::string_view signingCertificateV2Value,
                                           std::chrono::sys_seconds signingTime) {
  auto time = encodeTime(signingTime);
  if (!time) return std::unexpected(time.error());
  return derSetOfContents({
      encodeAttribute(oid::kContentType, oid::kData),
      encodeAttribute(oid::kMessageDigest, encodeOctetString(messageDigest)),
      encodeAttribute(oid::kSigningTime, *time),
      encodeAttribute(oid::kSigningCertificateV2, signingCertificateV2Value),
  });
}

}  // namespace dokel::cades
