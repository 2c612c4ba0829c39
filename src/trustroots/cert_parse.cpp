#include "trustroots/cert_parse.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "core/base64.h"
#include "core/certificate_der.h"

namespace dokel::trustroots {

Result<std::string> decodeDepoBase64(std::string_view text) {
  auto bytes = base64DecodeOrFault(text, Base64LineBreaks::Skip);
  if (!bytes) {
    return fail("illegal base64 data at input byte " + std::to_string(bytes.error().Offset));
  }
  return std::move(*bytes);
}

Result<X509Ptr> parseBase64Cert(std::string_view value) {
  auto der = decodeDepoBase64(value);
  if (!der) return failWrap("decode: ", der.error());
  auto cert = parseDerCertificate(*der);
  if (!cert) return failWrap("parse: ", cert.error());
  return cert;
}

Result<X509Ptr> parseCertFile(std::string_view bytes) {
  BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!bio) return fail("out of memory");
  char* rawName = nullptr;
  char* rawHeader = nullptr;
  unsigned char* rawData = nullptr;
  long len = 0;
  const int found = PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &len);
  OpenSslTextPtr name(rawName), header(rawHeader);
  OpenSslBytesPtr data(rawData);
  ERR_clear_error();  // "no start line" just means the file is DER
  if (found == 1 && data) {
    return parseDerCertificate(
        std::string_view(reinterpret_cast<const char*>(data.get()), static_cast<size_t>(len)));
  }
  return parseDerCertificate(bytes);
}

}  // namespace dokel::trustroots
