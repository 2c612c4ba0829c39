#pragma once

#include <openssl/x509.h>

#include <string>

namespace dokel::certexpiry {

// The key under which the warnings of one certificate are remembered: SHA-256 over the raw DER
// of the issuer name followed by the serial number as unsigned big-endian bytes without leading
// zeros, its first 16 bytes as 32 lower-case hex digits. A renewed certificate (new serial)
// gets a new key. Empty when the certificate cannot be read.
std::string certKey(const X509* cert);

}  // namespace dokel::certexpiry
