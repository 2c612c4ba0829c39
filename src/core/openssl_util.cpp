#include "core/openssl_util.h"

#include <openssl/bn.h>
#include <openssl/err.h>

namespace dokel {
namespace {

std::string errorText(unsigned long code, std::string_view fallback) {
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

std::string takeOpenSslErrorText(std::string_view fallback) {
  unsigned long last = 0;
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) last = code;
  return errorText(last, fallback);
}

std::string takeOpenSslRootCause(std::string_view fallback) {
  const unsigned long first = ERR_get_error();
  ERR_clear_error();
  return errorText(first, fallback);
}

std::optional<std::string> asn1TextUtf8(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return std::nullopt;
  const OpenSslBytesPtr owned(utf8);
  return std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
}

std::string serialDecimal(const ASN1_INTEGER* serial) {
  if (serial == nullptr) return {};
  const BignumPtr number(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!number) return {};
  const OpenSslTextPtr decimal(BN_bn2dec(number.get()));
  return decimal ? std::string(decimal.get()) : std::string();
}

}  // namespace dokel
