#pragma once

#include <openssl/x509.h>

#include <string>

namespace dokel::cards {

// The text form of a certificate subject or issuer as the API shows it (RFC 4514 string form):
// attributes of unknown types first, then C, ST, L, STREET, POSTALCODE, O, OU with all their
// values, then the last CN and the last SERIALNUMBER; written from the last RDN to the first.
// Unknown types appear as the dotted OID with "#" and the hex of the value's DER encoding.
std::string distinguishedNameText(const X509_NAME* name);

// distinguishedNameText of the certificate's subject / issuer.
std::string subjectText(const X509* cert);
std::string issuerText(const X509* cert);

}  // namespace dokel::cards
