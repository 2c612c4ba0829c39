#pragma once

// Builds deposits in the shape of the official certificate deposit from test certificates.

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "fixtures/test_pki.h"
#include "trustroots/trust_roots.h"

namespace dokel::trustroots::testdata {

inline std::string base64Lines(const std::string& der) {
  std::string b64(4 * ((der.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                  reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
  std::string wrapped;
  for (std::size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\r\n";
  return wrapped;
}

// Root entries carry descriptive children as the official deposit does; intermediate entries
// only "mValue". rootValues / intermediateValues are the raw "mValue" texts.
inline std::string depositXml(const std::vector<std::string>& rootValues,
                              const std::vector<std::string>& intermediateValues) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<depo>\r\n";
  xml += "  <Versiyon>12</Versiyon>\r\n  <koksertifikalar>\r\n";
  int n = 0;
  for (const auto& v : rootValues) {
    xml += "    <koksertifika>\r\n      <mSiraNo>" + std::to_string(++n) +
           "</mSiraNo>\r\n      <mKokSertifikaTipi>KOK</mKokSertifikaTipi>\r\n"
           "      <mValue>" +
           v +
           "</mValue>\r\n      <mSatirImzasi>AAAA</mSatirImzasi>\r\n"
           "    </koksertifika>\r\n";
  }
  xml += "  </koksertifikalar>\r\n  <sertifikalar>\r\n";
  for (const auto& v : intermediateValues) {
    xml += "    <sertifika>\r\n      <mValue>" + v + "</mValue>\r\n    </sertifika>\r\n";
  }
  xml += "  </sertifikalar>\r\n</depo>\r\n";
  return xml;
}

inline std::string sha256Hex(const std::string& bytes) {
  unsigned char d[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

// Trust data whose expected digest matches its deposit.
inline TrustData trustData(std::string deposit, std::vector<TrustFile> extraRoots = {},
                           std::vector<TrustFile> extraIntermediates = {}) {
  std::string digest = sha256Hex(deposit);
  return TrustData{std::move(deposit), std::move(digest),
                   inMemoryDir("extra_roots", std::move(extraRoots)),
                   inMemoryDir("extra_intermediates", std::move(extraIntermediates))};
}

// Trust data that trusts exactly this chain's root and knows its intermediate.
inline TrustData trustDataFor(const testing::Chain& chain) {
  return trustData(
      depositXml({base64Lines(chain.root.certDer())}, {base64Lines(chain.intermediate.certDer())}));
}

}  // namespace dokel::trustroots::testdata
