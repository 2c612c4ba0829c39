#pragma once

// Certificates that remember the bytes they were read from. A signature file must carry the
// card's own copy of the signer's certificate (and hash exactly those bytes), while OpenSSL, asked
// for the DER of a parsed certificate, re-encodes it: a copy whose encoding is valid but not
// minimal comes out different. The bytes travel with the parsed object, so every layer that is
// handed the certificate can reach them.

#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/openssl_ptr.h"

namespace dokel {

// Parses der as exactly one X.509 certificate (nothing may follow it). The error text is the
// parser's reason.
Result<X509Ptr> parseDerCertificate(std::string_view der);

// As parseDerCertificate, and keeps der with the parsed object.
Result<X509Ptr> parseCertificateKeepingDer(std::string_view der);

// The bytes certificate was parsed from by parseCertificateKeepingDer; for a certificate made
// any other way, OpenSSL's DER encoding of it.
Result<std::string> certificateDer(const X509* certificate);

}  // namespace dokel
