#include "trustroots/cert_parse.h"

#include <openssl/pem.h>

#include <array>
#include <cstdint>

#include "trustroots/openssl_error_text.h"

namespace dokel::trustroots {
namespace {

constexpr std::array<std::int8_t, 256> makeBase64Table() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr auto kBase64Table = makeBase64Table();

std::unexpected<Error> illegalAt(std::size_t offset) {
  return fail("illegal base64 data at input byte " + std::to_string(offset));
}

struct OpenSslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};
using OpenSslBytes = std::unique_ptr<unsigned char, OpenSslFree>;
using OpenSslChars = std::unique_ptr<char, OpenSslFree>;

}  // namespace

Result<std::string> decodeDepoBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int inGroup = 0;
  int padding = 0;
  std::size_t lastOffset = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    lastOffset = i;
    if (c == '=') {
      // Padding may only fill the last one or two places of the final group.
      if (inGroup < 2) return illegalAt(i);
      ++padding;
      ++inGroup;
      group <<= 6;
    } else {
      const std::int8_t v = kBase64Table[static_cast<unsigned char>(c)];
      if (v < 0 || padding > 0) return illegalAt(i);
      group = (group << 6) | static_cast<std::uint32_t>(v);
      ++inGroup;
    }
    if (inGroup == 4) {
      out += static_cast<char>((group >> 16) & 0xFF);
      if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
      if (padding < 1) out += static_cast<char>(group & 0xFF);
      group = 0;
      inGroup = 0;
      if (padding > 0) {
        // Nothing but line breaks may follow the padded group.
        for (std::size_t j = i + 1; j < text.size(); ++j) {
          if (text[j] != '\r' && text[j] != '\n') return illegalAt(j);
        }
        return out;
      }
    }
  }
  if (inGroup != 0) return illegalAt(lastOffset);
  return out;
}

Result<X509Ptr> parseDerCert(std::string_view der) {
  ERR_clear_error();
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return fail(takeOpenSslErrorText("malformed certificate"));
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return fail("trailing data after the certificate");
  }
  return cert;
}

Result<X509Ptr> parseBase64Cert(std::string_view value) {
  auto der = decodeDepoBase64(value);
  if (!der) return failWrap("decode: ", der.error());
  auto cert = parseDerCert(*der);
  if (!cert) return failWrap("parse: ", cert.error());
  return cert;
}

Result<X509Ptr> parseCertFile(std::string_view bytes) {
  BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!bio) return fail("out of memory");
  char* rawName = nullptr;
  char* rawHeader = nullptr;
  unsigned char* rawData = nullptr;
  long len = 0;
  const int found = PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &len);
  OpenSslChars name(rawName), header(rawHeader);
  OpenSslBytes data(rawData);
  ERR_clear_error();  // "no start line" just means the file is DER
  if (found == 1 && data) {
    return parseDerCert(
        std::string_view(reinterpret_cast<const char*>(data.get()), static_cast<size_t>(len)));
  }
  return parseDerCert(bytes);
}

}  // namespace dokel::trustroots
