#include "cards/dn_text.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/openssl_util.h"

namespace dokel::cards {
namespace {

struct KnownType {
  int nid;
  const char* shortName;
};

// The multi-valued groups in the order they are written, before CN and SERIALNUMBER.
constexpr std::array<KnownType, 7> kGroupedTypes{{
    {NID_countryName, "C"},
    {NID_stateOrProvinceName, "ST"},
    {NID_localityName, "L"},
    {NID_streetAddress, "STREET"},
    {NID_postalCode, "POSTALCODE"},
    {NID_organizationName, "O"},
    {NID_organizationalUnitName, "OU"},
}};

bool isKnownNid(int nid) {
  if (nid == NID_commonName || nid == NID_serialNumber) return true;
  for (const auto& t : kGroupedTypes) {
    if (t.nid == nid) return true;
  }
  return false;
}

bool isTextType(int asn1Type) {
  switch (asn1Type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_VISIBLESTRING:
      return true;
    default:
      return false;
  }
}

// The value of a text-typed entry as UTF-8; nullopt for values that are not text.
std::optional<std::string> entryText(const X509_NAME_ENTRY* entry) {
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  if (data == nullptr || !isTextType(ASN1_STRING_type(data))) return std::nullopt;
  if (auto text = asn1TextUtf8(data)) return text;
  // Not convertible (for example malformed UTF-8): keep the bytes; the JSON writer replaces what
  // is not valid UTF-8.
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                     static_cast<std::size_t>(ASN1_STRING_length(data)));
}

std::string dottedOid(const ASN1_OBJECT* obj) {
  std::array<char, 128> buf{};
  int len = OBJ_obj2txt(buf.data(), static_cast<int>(buf.size()), obj, 1);
  if (len <= 0) return {};
  if (static_cast<std::size_t>(len) < buf.size()) return std::string(buf.data(), len);
  std::string big(static_cast<std::size_t>(len) + 1, '\0');
  OBJ_obj2txt(big.data(), static_cast<int>(big.size()), obj, 1);
  big.resize(static_cast<std::size_t>(len));
  return big;
}

void appendDerLength(std::string& out, std::size_t len) {
  if (len < 0x80) {
    out += static_cast<char>(len);
    return;
  }
  std::string bytes;
  for (std::size_t n = len; n > 0; n >>= 8)
    bytes.insert(bytes.begin(), static_cast<char>(n & 0xff));
  out += static_cast<char>(0x80 | bytes.size());
  out += bytes;
}

bool isPrintableStringChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ':
    case '\'':
    case '(':
    case ')':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '=':
    case '?':
      return true;
    default:
      return false;
  }
}

// A text re-encoded the way the name is written for unknown types: PrintableString when
// every character allows it, else UTF8String.
std::string encodeTextDer(std::string_view text) {
  bool printable = true;
  for (unsigned char c : text) printable = printable && isPrintableStringChar(c);
  std::string der;
  der += static_cast<char>(printable ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING);
  appendDerLength(der, text.size());
  der.append(text);
  return der;
}

// The DER of the entry's value exactly as it is encoded: the second element of the
// AttributeTypeAndValue sequence.
std::string encodedValueDer(const X509_NAME_ENTRY* entry) {
  const auto der = derEncoding(i2d_X509_NAME_ENTRY, entry);
  if (!der) return {};
  std::string result;
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  const unsigned char* end = p + der->size();
  long contentLen = 0;
  int tag = 0;
  int cls = 0;
  // Into the SEQUENCE, then over the OID.
  if (!(ASN1_get_object(&p, &contentLen, &tag, &cls, end - p) & 0x80)) {
    if (!(ASN1_get_object(&p, &contentLen, &tag, &cls, end - p) & 0x80) && contentLen <= end - p) {
      p += contentLen;
      result.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    }
  }
  return result;
}

std::string lowerHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

std::string escapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    bool escape = false;
    switch (c) {
      case ',':
      case '+':
      case '"':
      case '\\':
      case '<':
      case '>':
      case ';':
        escape = true;
        break;
      case ' ':
        escape = i == 0 || i == value.size() - 1;
        break;
      case '#':
        escape = i == 0;
        break;
      default:
        break;
    }
    if (escape) out += '\\';
    out += c;
  }
  return out;
}

std::string unknownTypeText(const X509_NAME_ENTRY* entry) {
  std::string der;
  if (auto text = entryText(entry)) {
    der = encodeTextDer(*text);
  } else {
    der = encodedValueDer(entry);
  }
  return dottedOid(X509_NAME_ENTRY_get_object(entry)) + "=#" + lowerHex(der);
}

using Rdn = std::vector<std::string>;  // "TYPE=value" items of one RDN

}  // namespace

std::string distinguishedNameText(const X509_NAME* name) {
  if (name == nullptr) return {};
  const int count = X509_NAME_entry_count(name);

  struct Parsed {
    int nid;
    const X509_NAME_ENTRY* entry;
    std::optional<std::string> text;
  };
  std::vector<Parsed> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (entry == nullptr) continue;
    entries.push_back({OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), entry, entryText(entry)});
  }
  // A known type whose value is not text cannot be shown as text: it is written like an
  // unknown type, so nothing of the name is lost.
  auto isKnown = [](const Parsed& p) { return isKnownNid(p.nid) && p.text.has_value(); };

  std::vector<Rdn> rdns;
  for (const auto& p : entries) {
    if (!isKnown(p)) rdns.push_back({unknownTypeText(p.entry)});
  }
  for (const auto& type : kGroupedTypes) {
    Rdn rdn;
    for (const auto& p : entries) {
      if (isKnown(p) && p.nid == type.nid) {
        rdn.push_back(std::string(type.shortName) + "=" + escapeValue(*p.text));
      }
    }
    if (!rdn.empty()) rdns.push_back(std::move(rdn));
  }
  for (const KnownType single :
       {KnownType{NID_commonName, "CN"}, KnownType{NID_serialNumber, "SERIALNUMBER"}}) {
    const std::string* last = nullptr;
    for (const auto& p : entries) {
      if (isKnown(p) && p.nid == single.nid) last = &*p.text;
    }
    if (last != nullptr && !last->empty()) {
      rdns.push_back({std::string(single.shortName) + "=" + escapeValue(*last)});
    }
  }

  std::string out;
  for (auto rdn = rdns.rbegin(); rdn != rdns.rend(); ++rdn) {
    if (!out.empty()) out += ',';
    for (std::size_t i = 0; i < rdn->size(); ++i) {
      if (i > 0) out += '+';
      out += (*rdn)[i];
    }
  }
  return out;
}

std::string subjectText(const X509* cert) {
  return cert == nullptr ? std::string() : distinguishedNameText(X509_get_subject_name(cert));
}

std::string issuerText(const X509* cert) {
  return cert == nullptr ? std::string() : distinguishedNameText(X509_get_issuer_name(cert));
}

}  // namespace dokel::cards
