#include "cades/cms_shallow.h"

#include "cades/oids.h"

namespace dokel::cades {
namespace {

// Reads an optional element carrying optionalTag.
Result<std::optional<RawElement>> nextOptional(DerReader& reader, uint8_t optionalTag) {
  if (reader.atEnd() || reader.peekTag() != optionalTag) return std::optional<RawElement>();
  auto element = reader.next();
  if (!element) return std::unexpected(element.error());
  return std::optional<RawElement>(*element);
}

Result<int64_t> nextVersion(DerReader& reader) {
  auto element = reader.next(tag::kInteger);
  if (!element) return std::unexpected(element.error());
  return decodeSmallInteger(element->contents);
}

Status expectEnd(const DerReader& reader, const char* what) {
  if (!reader.atEnd()) return fail(std::string(what) + ": trailing data");
  return {};
}

Result<CmsContentInfo> decodeContentInfo(std::string_view file) {
  DerReader outer(file);
  auto sequence = outer.next(tag::kSequence);  // what follows it is ignored
  if (!sequence) return std::unexpected(sequence.error());
  DerReader fields(sequence->contents);
  auto contentType = fields.next(tag::kObjectIdentifier);
  if (!contentType) return std::unexpected(contentType.error());
  auto explicitContent = fields.next(tag::kContext0);
  if (!explicitContent) return std::unexpected(explicitContent.error());
  if (auto end = expectEnd(fields, "content info"); !end) return std::unexpected(end.error());

  DerReader inner(explicitContent->contents);
  auto content = inner.next();
  if (!content) return std::unexpected(content.error());
  if (auto end = expectEnd(inner, "content"); !end) return std::unexpected(end.error());
  return CmsContentInfo{contentType->bytes, *content};
}

Result<CmsSignedData> decodeSignedData(const RawElement& element) {
  if (element.tag != tag::kSequence) return fail("signed data is not a sequence");
  DerReader fields(element.contents);
  CmsSignedData sd;
  auto version = nextVersion(fields);
  if (!version) return std::unexpected(version.error());
  sd.Version = *version;
  auto digestAlgorithms = fields.next(tag::kSet);
  if (!digestAlgorithms) return std::unexpected(digestAlgorithms.error());
  sd.DigestAlgorithms = *digestAlgorithms;
  auto encap = fields.next(tag::kSequence);
  if (!encap) return std::unexpected(encap.error());
  sd.EncapContentInfo = *encap;
  auto certificates = nextOptional(fields, tag::kContext0);
  if (!certificates) return std::unexpected(certificates.error());
  sd.Certificates = *certificates;
  auto crls = nextOptional(fields, tag::kContext1);
  if (!crls) return std::unexpected(crls.error());
  sd.CRLs = *crls;
  auto signerInfos = fields.next(tag::kSet);
  if (!signerInfos) return std::unexpected(signerInfos.error());
  sd.SignerInfos = *signerInfos;
  if (auto end = expectEnd(fields, "signed data"); !end) return std::unexpected(end.error());
  return sd;
}

}  // namespace

Result<ShallowSignedData> parseSignedDataShallow(std::string_view file) {
  auto contentInfo = decodeContentInfo(file);
  if (!contentInfo) return std::unexpected(contentInfo.error());
  if (contentInfo->ContentType != oid::kSignedData) return fail("not signedData");

  auto signedData = decodeSignedData(contentInfo->Content);
  if (!signedData) return std::unexpected(signedData.error());
  auto signerInfos = splitASN1Elements(signedData->SignerInfos.contents);
  if (!signerInfos) return std::unexpected(signerInfos.error());
  if (signerInfos->empty()) return fail("no signer infos");
  return ShallowSignedData{*signedData, std::move(*signerInfos)};
}

Result<CmsSignerInfo> decodeSignerInfo(std::string_view raw) {
  DerReader outer(raw);
  auto sequence = outer.next(tag::kSequence);
  if (!sequence) return std::unexpected(sequence.error());
  if (auto end = expectEnd(outer, "signer info"); !end) return std::unexpected(end.error());

  DerReader fields(sequence->contents);
  CmsSignerInfo si;
  auto version = nextVersion(fields);
  if (!version) return std::unexpected(version.error());
  si.Version = *version;

  auto sid = fields.next(tag::kSequence);
  if (!sid) return std::unexpected(sid.error());
  DerReader sidFields(sid->contents);
  auto issuer = sidFields.next(tag::kSequence);
  if (!issuer) return std::unexpected(issuer.error());
  auto serial = sidFields.next(tag::kInteger);
  if (!serial) return std::unexpected(serial.error());
  if (auto end = expectEnd(sidFields, "issuer and serial"); !end) {
    return std::unexpected(end.error());
  }
  si.IssuerAndSerial = CmsIssuerAndSerial{*issuer, serial->contents};

  auto digestAlgorithm = fields.next(tag::kSequence);
  if (!digestAlgorithm) return std::unexpected(digestAlgorithm.error());
  si.DigestAlgorithm = *digestAlgorithm;
  auto signedAttrs = nextOptional(fields, tag::kContext0);
  if (!signedAttrs) return std::unexpected(signedAttrs.error());
  si.SignedAttrs = *signedAttrs;
  auto signatureAlgorithm = fields.next(tag::kSequence);
  if (!signatureAlgorithm) return std::unexpected(signatureAlgorithm.error());
  si.SignatureAlgorithm = *signatureAlgorithm;
  auto signature = fields.next(tag::kOctetString);
  if (!signature) return std::unexpected(signature.error());
  si.Signature = signature->contents;
  auto unsignedAttrs = nextOptional(fields, tag::kContext1);
  if (!unsignedAttrs) return std::unexpected(unsignedAttrs.error());
  si.UnsignedAttrs = *unsignedAttrs;
  if (auto end = expectEnd(fields, "signer info"); !end) return std::unexpected(end.error());
  return si;
}

Result<CmsAttribute> decodeAttribute(std::string_view raw) {
  DerReader outer(raw);
  auto sequence = outer.next(tag::kSequence);
  if (!sequence) return std::unexpected(sequence.error());
  DerReader fields(sequence->contents);
  auto type = fields.next(tag::kObjectIdentifier);
  if (!type) return std::unexpected(type.error());
  auto values = fields.next(tag::kSet);
  if (!values) return std::unexpected(values.error());
  if (auto end = expectEnd(fields, "attribute"); !end) return std::unexpected(end.error());
  return CmsAttribute{type->bytes, *values};
}

Result<std::string_view> signerInfoMessageDigest(std::string_view rawSignerInfo) {
  auto signerInfo = decodeSignerInfo(rawSignerInfo);
  if (!signerInfo) return std::unexpected(signerInfo.error());
  if (!signerInfo->SignedAttrs || signerInfo->SignedAttrs->contents.empty()) {
    return fail("missing signed attributes");
  }
  auto attributes = splitASN1Elements(signerInfo->SignedAttrs->contents);
  if (!attributes) return std::unexpected(attributes.error());
  for (const RawElement& raw : *attributes) {
    auto attribute = decodeAttribute(raw.bytes);
    if (!attribute) return std::unexpected(attribute.error());
    if (attribute->Type != oid::kMessageDigest) continue;
    DerReader values(attribute->Values.contents);
    auto digest = values.next(tag::kOctetString);
    if (!digest) return std::unexpected(digest.error());
    return digest->contents;
  }
  return fail("messageDigest attribute not found");
}

}  // namespace dokel::cades
