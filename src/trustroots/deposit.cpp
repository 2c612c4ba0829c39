#include "trustroots/deposit.h"

#include "trustroots/cert_parse.h"
#include "trustroots/xml_reader.h"

namespace dokel::trustroots {
namespace {

using Kind = XmlToken::Kind;

// Reads one entry element (its start token already taken) up to its end tag.
Result<DepoCertEntry> readEntry(XmlReader& reader) {
  DepoCertEntry entry;
  bool valueSeen = false;
  for (;;) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind == Kind::EndElement) return entry;
    if (token->kind != Kind::StartElement) continue;
    if (token->name != "mValue") {
      if (auto st = reader.skipElement(); !st) return std::unexpected(st.error());
      continue;
    }
    if (valueSeen) return fail("certificate entry with more than one mValue");
    valueSeen = true;
    // Only the element's own character data counts; nested elements are skipped.
    for (;;) {
      auto inner = reader.next();
      if (!inner) return std::unexpected(inner.error());
      if (inner->kind == Kind::EndElement) break;
      if (inner->kind == Kind::Text) entry.Value += inner->text;
      if (inner->kind == Kind::StartElement) {
        if (auto st = reader.skipElement(); !st) return std::unexpected(st.error());
      }
    }
  }
}

// Reads a section element (its start token already taken), collecting entries named entryName.
Status readSection(XmlReader& reader, std::string_view entryName, std::vector<DepoCertEntry>& out) {
  for (;;) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind == Kind::EndElement) return {};
    if (token->kind != Kind::StartElement) continue;
    if (token->name == entryName) {
      auto entry = readEntry(reader);
      if (!entry) return std::unexpected(entry.error());
      out.push_back(std::move(*entry));
    } else if (auto st = reader.skipElement(); !st) {
      return st;
    }
  }
}

}  // namespace

Result<Depo> decodeDepo(std::string_view xml) {
  XmlReader reader(xml);
  auto root = reader.next();
  if (!root) return std::unexpected(root.error());
  Depo depo;
  for (;;) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind == Kind::EndElement) break;
    if (token->kind != Kind::StartElement) continue;
    Status st;
    if (token->name == "koksertifikalar") {
      st = readSection(reader, "koksertifika", depo.KokSertifika);
    } else if (token->name == "sertifikalar") {
      st = readSection(reader, "sertifika", depo.Sertifika);
    } else {
      st = reader.skipElement();
    }
    if (!st) return std::unexpected(st.error());
  }
  // The rest of the document must still be well-formed.
  auto end = reader.next();
  if (!end) return std::unexpected(end.error());
  return depo;
}

Result<std::vector<X509Ptr>> parseDepoCerts(const std::vector<DepoCertEntry>& entries) {
  std::vector<X509Ptr> certs;
  certs.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto cert = parseBase64Cert(entries[i].Value);
    if (!cert) return failWrap("cert " + std::to_string(i) + ": ", cert.error());
    certs.push_back(std::move(*cert));
  }
  return certs;
}

}  // namespace dokel::trustroots
