// Reading the card's certificate over an open session.

#include <openssl/err.h>
#include <openssl/x509.h>

#include "pkcs11/find_operation.h"
#include "pkcs11/pkcs11_error.h"
#include "pkcs11/pkcs11_session.h"

namespace dokel::pkcs11 {
namespace {

// The parser's reason for refusing der, or the parsed certificate.
Result<CertPtr> parseCertificateDer(const std::string& der) {
  ERR_clear_error();
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!cert) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fail("invalid certificate encoding");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return fail(text);
  }
  if (cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return fail("trailing data after the certificate");
  }
  return shareCert(std::move(cert));
}

}  // namespace

Result<CertPtr> TokenSession::ReadFirstCertificate() const {
  if (!lib_) {
    return std::unexpected(
        makeError(Pkcs11Error{codes::kFindInitFailed, messages::kCertificateFindInitFailed, {}},
                  Error("session closed")));
  }
  const std::vector<Attribute> certificateTemplate{
      ulongAttribute(CKA_CLASS, CKO_CERTIFICATE),
      ulongAttribute(CKA_CERTIFICATE_TYPE, CKC_X_509),
  };
  // The search stays open until the certificate is read and parsed and is finished on every path.
  auto search = FindOperation::Begin(lib_->ctx(), handle_, certificateTemplate,
                                     "sertifika arama sonlandırılamadı");
  if (!search) {
    return std::unexpected(
        makeError(Pkcs11Error{codes::kFindInitFailed, messages::kCertificateFindInitFailed, {}},
                  search.error()));
  }
  auto found = search->Next(1);
  if (!found || found->Handles.empty()) {
    return std::unexpected(makeError(codes::kNoCertificate, messages::kNoCertificate));
  }
  auto value = lib_->module().GetAttributeValue(handle_, found->Handles.front(),
                                                {requestAttribute(CKA_VALUE)});
  if (!value || value->empty()) {
    Pkcs11Error record{codes::kCertReadFailed, messages::kCertReadFailed, {}};
    return std::unexpected(value ? makeError(std::move(record))
                                 : makeError(std::move(record), value.error()));
  }
  auto cert = parseCertificateDer(value->front().Value);
  if (!cert) {
    return std::unexpected(makeError(Pkcs11Error{
        codes::kCertParseFailed, messages::kCertParseFailedPrefix + cert.error().text(), {}}));
  }
  return cert;
}

}  // namespace dokel::pkcs11
