#include "cmsverify/cmsverify.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "cmsverify/signer_verify.h"
#include "cmsverify/subject.h"
#include "core/ber_to_der.h"
#include "core/openssl_ptr.h"
#include "core/openssl_util.h"

namespace dokel::cmsverify {
namespace {

struct ParsedSignedData {
  CmsPtr cms;
  X509StackPtr certStack;
  std::vector<X509*> certs;  // owned by certStack, in file order
};

Result<ParsedSignedData> parseSignedData(std::string_view signature) {
  auto der = berToDer(signature);
  if (!der) return std::unexpected(der.error());
  ERR_clear_error();
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  ParsedSignedData parsed;
  parsed.cms.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der->size())));
  if (!parsed.cms) return fail(takeOpenSslErrorText("malformed CMS ContentInfo"));
  if (p != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) {
    return fail("trailing data after the ContentInfo");
  }
  if (OBJ_obj2nid(CMS_get0_type(parsed.cms.get())) != NID_pkcs7_signed) {
    return fail("content type is not SignedData");
  }
  parsed.certStack.reset(CMS_get1_certs(parsed.cms.get()));
  for (int i = 0; i < sk_X509_num(parsed.certStack.get()); ++i) {
    parsed.certs.push_back(sk_X509_value(parsed.certStack.get(), i));
  }
  return parsed;
}

void describeCertificate(X509* cert, const InspectOptions& options, SignerInfo& info) {
  const auto nameText = [&](const X509_NAME* name) {
    return options.nameText ? options.nameText(name) : rfc2253Text(name);
  };
  info.Subject =
      extractCommonName(X509_get_subject_name(cert), nameText(X509_get_subject_name(cert)));
  info.Issuer = nameText(X509_get_issuer_name(cert));
  info.IssuerCommonName = lastAttributeText(X509_get_issuer_name(cert), NID_commonName);
  info.ValidFrom = timestampOf(X509_get0_notBefore(cert));
  info.ValidTo = timestampOf(X509_get0_notAfter(cert));
  info.KeyUsages = keyUsageNames(cert);
  info.Qualified = isQualified(cert);
  info.MaskedIdentityNo =
      maskedIdentityNo(lastAttributeText(X509_get_subject_name(cert), NID_serialNumber));
}

}  // namespace

bool trustHoldsNoRoots(const InspectOptions& options) {
  const trustroots::TrustRoots& trust =
      options.trust != nullptr ? *options.trust : trustroots::builtInTrustRoots();
  return trust.holdsNoRoots();
}

Result<std::vector<SignerInfo>> parseCmsSigners(std::string_view signature,
                                                const ContentSource& content,
                                                const InspectOptions& options) {
  auto parsed = parseSignedData(signature);
  if (!parsed) return failWrap("pkcs7 parse: ", parsed.error());

  trustroots::TrustRoots& trust =
      options.trust != nullptr ? *options.trust : trustroots::builtInTrustRoots();
  auto roots = trust.rootPool();
  if (!roots) return failWrap("trustroots: ", roots.error());
  auto intermediates = trust.intermediatePool();
  if (!intermediates) return failWrap("trustroots: ", intermediates.error());

  const auto now = options.now ? options.now() : std::chrono::system_clock::now();
  std::vector<SignerInfo> result;
  STACK_OF(CMS_SignerInfo)* signerInfos = CMS_get0_SignerInfos(parsed->cms.get());
  for (int i = 0; i < sk_CMS_SignerInfo_num(signerInfos); ++i) {
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signerInfos, i);
    SignerInfo info;
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    CMS_SignerInfo_get0_signer_id(si, &keyId, &issuer, &serial);
    info.SerialNumber = serialDecimal(serial);
    info.SigningTime = signingTimeOf(si);

    X509* signerCert = findSignerCert(si, parsed->certs);
    // Show the certificate that was verified. Only when there is none (an invalid signer) fall
    // back to a serial match, so a look-alike certificate added to the file cannot lend its
    // name to a valid signature.
    X509* shown = signerCert != nullptr ? signerCert : findCertBySerial(parsed->certs, serial);
    if (shown != nullptr) describeCertificate(shown, options, info);

    // This signer's path candidates: the shared intermediates plus the file's certificates.
    trustroots::CertPool candidates(**intermediates);
    for (X509* cert : parsed->certs) {
      X509_up_ref(cert);
      candidates.add(shareCert(X509Ptr(cert)));
    }
    const auto verdict = verifySigner({si, signerCert, &content, roots->get(), &candidates, now});
    if (!verdict && verdict.error().has<ContentReadError>()) {
      return failWrap("content: ", verdict.error());
    }
    info.Valid = verdict.has_value();
    if (!verdict) info.InvalidReason = verdict.error().text();
    result.push_back(std::move(info));
  }
  return result;
}

Result<std::vector<SignerInfo>> parseCmsSigners(std::string_view signature,
                                                std::string_view content,
                                                const InspectOptions& options) {
  return parseCmsSigners(signature, ContentSource::inMemory(content), options);
}

}  // namespace dokel::cmsverify
