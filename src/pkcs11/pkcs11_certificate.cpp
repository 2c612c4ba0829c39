// Reading the card's certificate over an open session, and telling which of several is the
// card's.

#include <openssl/x509v3.h>

#include <algorithm>
#include <set>

#include "core/api_error.h"
#include "core/certificate_der.h"
#include "pkcs11/find_operation.h"
#include "pkcs11/pkcs11_session.h"

namespace dokel::pkcs11 {

using apierror::ApiError;
using apierror::makeError;
namespace codes = apierror::codes;
namespace messages = apierror::messages;

namespace {

constexpr const char* kCertificateSearchFinalWarning = "sertifika arama sonlandırılamadı";
constexpr const char* kKeySearchFinalWarning = "anahtar arama sonlandırılamadı";
// More than any card carries; a module that lists endlessly cannot hold the card lock forever.
constexpr int kObjectListLimit = 64;

const std::vector<Attribute>& certificateTemplate() {
  static const std::vector<Attribute> search{
      ulongAttribute(CKA_CLASS, CKO_CERTIFICATE),
      ulongAttribute(CKA_CERTIFICATE_TYPE, CKC_X_509),
  };
  return search;
}

Error certificateSearchFailed(Error cause) {
  return makeError(ApiError{codes::kFindInitFailed, messages::kCertificateFindInitFailed, {}},
                   std::move(cause));
}

// The certificate object's value, parsed. The parsed certificate keeps the card's bytes:
// signature files carry and hash those, never a re-encoding.
Result<CertPtr> readCertificateObject(Pkcs11Module& module, CK_SESSION_HANDLE session,
                                      CK_OBJECT_HANDLE object) {
  auto value = module.getAttributeValue(session, object, {requestAttribute(CKA_VALUE)});
  if (!value || value->empty()) {
    ApiError record{codes::kCertReadFailed, messages::kCertReadFailed, {}};
    return std::unexpected(value ? makeError(std::move(record))
                                 : makeError(std::move(record), value.error()));
  }
  auto cert = parseCertificateKeepingDer(value->front().Value);
  if (!cert) {
    return std::unexpected(makeError(ApiError{
        codes::kCertParseFailed, messages::kCertParseFailedPrefix + cert.error().text(), {}}));
  }
  return shareCert(std::move(*cert));
}

// Every object matching attributeTemplate, up to kObjectListLimit; the search is finished before
// this returns, so that the next one may begin. A failing search lists nothing.
std::vector<CK_OBJECT_HANDLE> listObjects(const std::shared_ptr<Pkcs11Module>& module,
                                          CK_SESSION_HANDLE session,
                                          const std::vector<Attribute>& attributeTemplate,
                                          const char* finalFailureWarning) {
  std::vector<CK_OBJECT_HANDLE> handles;
  auto search = FindOperation::begin(module, session, attributeTemplate, finalFailureWarning);
  if (!search) return handles;
  while (handles.size() < static_cast<std::size_t>(kObjectListLimit)) {
    auto found = search->next(kObjectListLimit - static_cast<int>(handles.size()));
    if (!found || found->Handles.empty()) break;
    handles.insert(handles.end(), found->Handles.begin(), found->Handles.end());
    if (!found->More) break;
  }
  return handles;
}

// The object's CKA_ID; empty when it has none or it cannot be read.
std::string objectId(Pkcs11Module& module, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
  auto id = module.getAttributeValue(session, object, {requestAttribute(CKA_ID)});
  if (!id || id->empty()) return {};
  return id->front().Value;
}

// The CKA_IDs under which the card keeps keys. A private key is a private object on most cards
// and is seen only after login; its public half is usually public and carries the same ID, so
// that the choice made before login (the card watcher, a certificate read without a PIN) is the
// one made after it.
std::set<std::string> keyIds(const std::shared_ptr<Pkcs11Module>& module,
                             CK_SESSION_HANDLE session) {
  std::set<std::string> ids;
  for (CK_OBJECT_CLASS keyClass : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
    for (CK_OBJECT_HANDLE key : listObjects(module, session, {ulongAttribute(CKA_CLASS, keyClass)},
                                            kKeySearchFinalWarning)) {
      if (std::string id = objectId(*module, session, key); !id.empty()) ids.insert(std::move(id));
    }
  }
  return ids;
}

bool hasNonRepudiation(X509* cert) {
  // X509_get_key_usage answers all bits for a certificate without the extension; that is no
  // statement about the key's use.
  if (X509_get_extension_flags(cert) & EXFLAG_KUSAGE) {
    return (X509_get_key_usage(cert) & KU_NON_REPUDIATION) != 0;
  }
  return false;
}

}  // namespace

Result<CertPtr> TokenSession::readFirstCertificate() const {
  if (!lib_) return std::unexpected(certificateSearchFailed(Error("session closed")));
  // The search stays open until the certificate is read and parsed and is finished on every path.
  auto search = FindOperation::begin(lib_->ctx(), handle_, certificateTemplate(),
                                     kCertificateSearchFinalWarning);
  if (!search) return std::unexpected(certificateSearchFailed(search.error()));
  auto found = search->next(1);
  if (!found || found->Handles.empty()) {
    return std::unexpected(makeError(codes::kNoCertificate, messages::kNoCertificate));
  }
  return readCertificateObject(lib_->module(), handle_, found->Handles.front());
}

Result<CertPtr> TokenSession::readCardCertificate() const {
  if (!lib_) return std::unexpected(certificateSearchFailed(Error("session closed")));
  const auto& module = lib_->ctx();
  std::vector<CK_OBJECT_HANDLE> listed;
  {
    auto search = FindOperation::begin(module, handle_, certificateTemplate(),
                                       kCertificateSearchFinalWarning);
    if (!search) return std::unexpected(certificateSearchFailed(search.error()));
    auto found = search->next(kObjectListLimit);
    if (found) listed = std::move(found->Handles);
  }
  if (listed.empty()) {
    return std::unexpected(makeError(codes::kNoCertificate, messages::kNoCertificate));
  }
  // One certificate is the card's, whatever else the card holds.
  if (listed.size() == 1) return readCertificateObject(*module, handle_, listed.front());

  struct Candidate {
    Result<CertPtr> cert;
    std::string id;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(listed.size());
  for (CK_OBJECT_HANDLE object : listed) {
    candidates.push_back(Candidate{readCertificateObject(*module, handle_, object),
                                   objectId(*module, handle_, object)});
  }
  // The first of the certificates that pass, preferring the one made for signatures
  // (nonRepudiation) over an authentication or encryption certificate; nullptr when none passes.
  auto choose = [&candidates](const auto& passes) -> const Candidate* {
    const Candidate* first = nullptr;
    for (const Candidate& c : candidates) {
      if (!c.cert || !passes(c)) continue;
      if (hasNonRepudiation(c.cert->get())) return &c;
      if (first == nullptr) first = &c;
    }
    return first;
  };
  // A CA's or someone else's certificate has no key on the card.
  const std::set<std::string> withKey = keyIds(module, handle_);
  const Candidate* chosen =
      choose([&withKey](const Candidate& c) { return !c.id.empty() && withKey.contains(c.id); });
  // Without IDs to pair certificates and keys by (or no key visible before login), a CA
  // certificate is still never the card's own.
  if (chosen == nullptr) {
    chosen = choose([](const Candidate& c) { return X509_check_ca(c.cert->get()) == 0; });
  }
  if (chosen == nullptr) chosen = &candidates.front();
  return chosen->cert;
}

}  // namespace dokel::pkcs11
