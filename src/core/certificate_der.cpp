#include "core/certificate_der.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "core/openssl_util.h"

namespace dokel {
namespace {

// Runs inside X509_free: it must not throw, and deleting a string does not.
void freeKeptDer(void* /*parent*/, void* kept, CRYPTO_EX_DATA* /*data*/, int /*index*/,
                 long /*argl*/, void* /*argp*/) {
  delete static_cast<std::string*>(kept);
}

// The certificate's slot for its source bytes, registered once per process.
int keptDerIndex() {
  static const int index = X509_get_ex_new_index(0, nullptr, nullptr, nullptr, freeKeptDer);
  return index;
}

}  // namespace

Result<X509Ptr> parseDerCertificate(std::string_view der) {
  ERR_clear_error();
  const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* cursor = begin;
  X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!cert) return fail(takeOpenSslRootCause("invalid certificate encoding"));
  if (cursor != begin + der.size()) return fail("trailing data after the certificate");
  return cert;
}

Result<X509Ptr> parseCertificateKeepingDer(std::string_view der) {
  auto cert = parseDerCertificate(der);
  if (!cert) return cert;

  const int index = keptDerIndex();
  if (index < 0) return fail("cannot keep the certificate's encoding");
  auto kept = std::make_unique<std::string>(der);
  if (X509_set_ex_data(cert->get(), index, kept.get()) != 1) {
    ERR_clear_error();
    return fail("cannot keep the certificate's encoding");
  }
  kept.release();  // owned by the certificate now; freeKeptDer deletes it
  return cert;
}

Result<std::string> certificateDer(const X509* certificate) {
  if (certificate == nullptr) return fail("no certificate");
  if (const int index = keptDerIndex(); index >= 0) {
    if (const auto* kept = static_cast<const std::string*>(X509_get_ex_data(certificate, index))) {
      return *kept;
    }
  }
  auto der = derEncoding(i2d_X509, certificate);
  if (!der) {
    ERR_clear_error();
    return fail("cannot encode certificate");
  }
  return std::move(*der);
}

}  // namespace dokel
