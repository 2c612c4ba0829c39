#include "certexpiry/cert_key.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <string_view>

#include "core/hex.h"
#include "core/openssl_ptr.h"

namespace dokel::certexpiry {

std::string certKey(const X509* cert) {
  if (cert == nullptr) return {};
  // The encoding as it stands in the certificate, not a re-encoding of the parsed name.
  const unsigned char* issuerDer = nullptr;
  std::size_t issuerLength = 0;
  if (X509_NAME_get0_der(X509_get_issuer_name(cert), &issuerDer, &issuerLength) != 1) return {};

  BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  if (!serial) return {};
  std::string input(reinterpret_cast<const char*>(issuerDer), issuerLength);
  std::string serialBytes(static_cast<std::size_t>(BN_num_bytes(serial.get())), '\0');
  BN_bn2bin(serial.get(), reinterpret_cast<unsigned char*>(serialBytes.data()));
  input += serialBytes;

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest), 16));
}

}  // namespace dokel::certexpiry
