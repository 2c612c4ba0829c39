#pragma once

// Small conversions between OpenSSL's objects and the program's strings, written once.

#include <openssl/asn1.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/openssl_ptr.h"

namespace dokel {

// The most recent entry of this thread's OpenSSL error queue as text (the outermost layer that
// reported the failure), or fallback when the queue is empty. The queue is left empty.
std::string takeOpenSslErrorText(std::string_view fallback);

// As takeOpenSslErrorText, but the oldest entry: the failure itself, before the layers above it
// added theirs.
std::string takeOpenSslRootCause(std::string_view fallback);

// The DER encoding of object by its type's i2d function; nullopt when encoding fails, with the
// reason left in the error queue.
template <class T>
std::optional<std::string> derEncoding(int (*encode)(const T*, unsigned char**), const T* object) {
  unsigned char* der = nullptr;
  const int length = encode(object, &der);
  if (length <= 0) return std::nullopt;
  const OpenSslBytesPtr owned(der);
  return std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
}

// The text of an ASN.1 string as UTF-8; nullopt when OpenSSL cannot convert it.
std::optional<std::string> asn1TextUtf8(const ASN1_STRING* value);

// A serial number in decimal, "-" in front when negative; empty for none.
std::string serialDecimal(const ASN1_INTEGER* serial);

}  // namespace dokel
