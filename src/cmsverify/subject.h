#pragma once

// What inspection shows of a signer's certificate: names, serial, key usages, qualified status
// and the masked identity number.

#include <openssl/x509.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/openssl_util.h"

namespace dokel::cmsverify {

// The common name of a subject: the text of its last CN attribute (the one its RFC 2253 text
// shows first) as UTF-8, trimmed of surrounding white space; wholeName when the subject has no CN.
// Read from the attribute itself, so a comma or an escape inside the name stays as it is.
std::string extractCommonName(const X509_NAME* subject, std::string_view wholeName);

// RFC 2253 text of a name (the last RDN first, special characters escaped, UTF-8 kept).
std::string rfc2253Text(const X509_NAME* name);

// The text of the last attribute of type nid in name, as UTF-8; empty when absent or not text.
std::string lastAttributeText(const X509_NAME* name, int nid);

// Turkish names of digitalSignature, nonRepudiation, keyEncipherment and dataEncipherment, in
// that order, for the bits the certificate's key usage sets.
std::vector<std::string> keyUsageNames(X509* cert);

// True when the certificate carries the qcStatements extension, whatever it holds.
bool isQualified(const X509* cert);

// All but the first two and the last two characters replaced by "*"; empty for 4 characters or
// fewer. Counted in characters, so a Turkish letter is one character.
std::string maskedIdentityNo(std::string_view serialNumberAttribute);

// A serial number in decimal, "-" in front when negative; empty for none.
using dokel::serialDecimal;

// The first certificate whose serial equals serial (issuers are not compared); otherwise the
// first certificate; nullptr for an empty list.
X509* findCertBySerial(const std::vector<X509*>& certs, const ASN1_INTEGER* serial);

}  // namespace dokel::cmsverify
