// Reading the card's certificate over an open session.

#include "core/api_error.h"
#include "core/certificate_der.h"
#include "pkcs11/find_operation.h"
#include "pkcs11/pkcs11_session.h"

namespace dokel::pkcs11 {

using apierror::ApiError;
using apierror::makeError;
namespace codes = apierror::codes;
namespace messages = apierror::messages;

Result<CertPtr> TokenSession::ReadFirstCertificate() const {
  if (!lib_) {
    return std::unexpected(
        makeError(ApiError{codes::kFindInitFailed, messages::kCertificateFindInitFailed, {}},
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
        makeError(ApiError{codes::kFindInitFailed, messages::kCertificateFindInitFailed, {}},
                  search.error()));
  }
  auto found = search->Next(1);
  if (!found || found->Handles.empty()) {
    return std::unexpected(makeError(codes::kNoCertificate, messages::kNoCertificate));
  }
  auto value = lib_->module().GetAttributeValue(handle_, found->Handles.front(),
                                                {requestAttribute(CKA_VALUE)});
  if (!value || value->empty()) {
    ApiError record{codes::kCertReadFailed, messages::kCertReadFailed, {}};
    return std::unexpected(value ? makeError(std::move(record))
                                 : makeError(std::move(record), value.error()));
  }
  // The parsed certificate keeps the card's bytes: signature files carry and hash those, never
  // a re-encoding.
  auto cert = parseCertificateKeepingDer(value->front().Value);
  if (!cert) {
    return std::unexpected(makeError(ApiError{
        codes::kCertParseFailed, messages::kCertParseFailedPrefix + cert.error().text(), {}}));
  }
  return shareCert(std::move(*cert));
}

}  // namespace dokel::pkcs11
