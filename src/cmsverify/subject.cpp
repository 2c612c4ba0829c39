#include "cmsverify/subject.h"

#include <openssl/bio.h>
#include <openssl/x509v3.h>

#include "core/openssl_ptr.h"
#include "core/utf8.h"

namespace dokel::cmsverify {
namespace {

std::string_view trimSpace(std::string_view s) {
  const auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The text's characters; a byte that begins no well-formed UTF-8 sequence stands alone.
std::vector<std::string_view> characters(std::string_view s) {
  std::vector<std::string_view> chars;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto ch = decodeUtf8(s.substr(i));
    const std::size_t n = ch ? ch->length : 1;
    chars.push_back(s.substr(i, n));
    i += n;
  }
  return chars;
}

}  // namespace

std::string extractCommonName(const X509_NAME* subject, std::string_view wholeName) {
  if (subject == nullptr || X509_NAME_get_index_by_NID(subject, NID_commonName, -1) < 0) {
    return std::string(wholeName);
  }
  const std::string name = lastAttributeText(subject, NID_commonName);
  return std::string(trimSpace(name));
}

std::string rfc2253Text(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || name == nullptr) return {};
  // RFC 2253, but UTF-8 stays UTF-8 instead of being escaped byte by byte.
  const unsigned long flags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
  if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return {};
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

std::string lastAttributeText(const X509_NAME* name, int nid) {
  if (name == nullptr) return {};
  int found = -1;
  for (int i = X509_NAME_get_index_by_NID(name, nid, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(name, nid, i)) {
    found = i;
  }
  if (found < 0) return {};
  return asn1TextUtf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, found))).value_or("");
}

std::vector<std::string> keyUsageNames(X509* cert) {
  std::vector<std::string> names;
  if ((X509_get_extension_flags(cert) & EXFLAG_KUSAGE) == 0) return names;
  const std::uint32_t usage = X509_get_key_usage(cert);
  if (usage & KU_DIGITAL_SIGNATURE) names.emplace_back("Elektronik imza");
  if (usage & KU_NON_REPUDIATION) names.emplace_back("İnkar edememezlik");
  if (usage & KU_KEY_ENCIPHERMENT) names.emplace_back("Anahtar şifreleme");
  if (usage & KU_DATA_ENCIPHERMENT) names.emplace_back("Veri şifreleme");
  return names;
}

bool isQualified(const X509* cert) {
  return X509_get_ext_by_NID(cert, NID_qcStatements, -1) >= 0;
}

std::string maskedIdentityNo(std::string_view value) {
  const auto chars = characters(value);
  if (chars.size() <= 4) return {};
  std::string masked;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (i < 2 || i + 2 >= chars.size()) {
      masked += chars[i];
    } else {
      masked += '*';
    }
  }
  return masked;
}

X509* findCertBySerial(const std::vector<X509*>& certs, const ASN1_INTEGER* serial) {
  if (serial != nullptr) {
    for (X509* cert : certs) {
      if (ASN1_INTEGER_cmp(X509_get0_serialNumber(cert), serial) == 0) return cert;
    }
  }
  return certs.empty() ? nullptr : certs.front();
}

}  // namespace dokel::cmsverify
