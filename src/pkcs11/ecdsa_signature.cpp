#include "pkcs11/ecdsa_signature.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>

#include <algorithm>
#include <memory>

#include "core/openssl_ptr.h"
#include "core/openssl_util.h"

namespace dokel::pkcs11 {
namespace {

using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, OpenSslDeleter<ECDSA_SIG_free>>;

BignumPtr bignumFrom(std::string_view bytes) {
  return BignumPtr(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size()), nullptr));
}

bool allZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

}  // namespace

Result<std::string> ecdsaDerFromRaw(std::string_view raw, std::size_t orderBytes) {
  if (orderBytes == 0 || raw.size() != 2 * orderBytes) {
    return fail("ecdsa: raw signature of " + std::to_string(raw.size()) + " bytes, want " +
                std::to_string(2 * orderBytes));
  }
  const std::string_view rBytes = raw.substr(0, orderBytes);
  const std::string_view sBytes = raw.substr(orderBytes);
  if (allZero(rBytes) || allZero(sBytes)) return fail("ecdsa: zero r or s");

  BignumPtr r = bignumFrom(rBytes);
  BignumPtr s = bignumFrom(sBytes);
  EcdsaSigPtr sig(ECDSA_SIG_new());
  if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
    ERR_clear_error();
    return fail("ecdsa: cannot build the signature value");
  }
  // The signature value owns r and s now.
  (void)r.release();
  (void)s.release();

  auto der = derEncoding(i2d_ECDSA_SIG, sig.get());
  if (!der) {
    ERR_clear_error();
    return fail("ecdsa: cannot encode the signature value");
  }
  return std::move(*der);
}

}  // namespace dokel::pkcs11
