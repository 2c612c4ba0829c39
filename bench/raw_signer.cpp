#include "raw_signer.h"

#include <chrono>

#include "pkcs11/pkcs11_library.h"
#include "pkcs11/pkcs11_session.h"
#include "pkcs11/pkcs11_signer.h"

namespace dokel::bench {
namespace {

class SessionSigner final : public RawSigner {
 public:
  SessionSigner(pkcs11::TokenSession session, pkcs11::Pkcs11Signer signer)
      : session_(std::move(session)), signer_(std::move(signer)) {}
  Status signDigest(const std::string& digest) override {
    auto sig = signer_.sign(digest, HashAlgorithm::Sha256);
    if (!sig) return fail(sig.error());
    return {};
  }

 private:
  pkcs11::TokenSession session_;
  pkcs11::Pkcs11Signer signer_;
};

}  // namespace

Result<std::unique_ptr<RawSigner>> RawSigner::open(const std::string& modulePath,
                                                   unsigned long slotId, const std::string& pin) {
  auto lib = pkcs11::newPkcs11Library(modulePath);
  if (!lib) return std::unexpected(lib.error());
  auto session = pkcs11::openTokenSession(*lib, slotId, pin);
  if (!session) return std::unexpected(session.error());
  auto cert = session->readFirstCertificate();
  if (!cert) return std::unexpected(cert.error());
  auto signer = pkcs11::newPkcs11Signer(*session, *cert);
  if (!signer) return std::unexpected(signer.error());
  return std::make_unique<SessionSigner>(std::move(*session), std::move(*signer));
}

Result<double> timeSessionSignatures(const std::string& modulePath, unsigned long slotId,
                                     const std::string& pin, int count) {
  auto lib = pkcs11::newPkcs11Library(modulePath);
  if (!lib) return std::unexpected(lib.error());
  const std::string digest(32, '\x5a');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    auto session = pkcs11::openTokenSession(*lib, slotId, pin);
    if (!session) return std::unexpected(session.error());
    auto cert = session->readFirstCertificate();
    if (!cert) return std::unexpected(cert.error());
    auto signer = pkcs11::newPkcs11Signer(*session, *cert);
    if (!signer) return std::unexpected(signer.error());
    if (auto sig = signer->sign(digest, HashAlgorithm::Sha256); !sig) {
      return std::unexpected(sig.error());
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace dokel::bench
