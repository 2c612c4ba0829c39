#include <openssl/evp.h>

#include <regex>
#include <string>

#include "core/base64.h"
#include "core/hex.h"
#include "core/json_read.h"
#include "core/openssl_ptr.h"
#include "updatefeed/artifact_url.h"
#include "updatefeed/manifest.h"
#include "updatefeed/quoted_text.h"

namespace dokel::updatefeed {

// JSON decoding of the records; unknown members are ignored.
Status readValue(const json::Value& value, Artifact& out) {
  return json::ObjectReader(value).member("url", out.URL).member("sha256", out.Sha256).status();
}

Status readValue(const json::Value& value, ReleaseChange& out) {
  return json::ObjectReader(value).member("type", out.Type).member("text", out.Text).status();
}

Status readValue(const json::Value& value, ReleaseNote& out) {
  return json::ObjectReader(value)
      .member("version", out.Version)
      .member("date", out.Date)
      .member("changes", out.Changes)
      .status();
}

Status readValue(const json::Value& value, Manifest& out) {
  return json::ObjectReader(value)
      .member("schema", out.Schema)
      .member("version", out.Version)
      .member("date", out.Date)
      .member("artifacts", out.Artifacts)
      .member("releases", out.Releases)
      .status();
}

namespace {

constexpr std::string_view kSpace = " \t\n\r\v\f";

std::string_view trimSpace(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// Publishers make the signature file with base64 or openssl base64, which wrap their output at
// 76 or 64 columns; the 88 characters of an Ed25519 signature then span two lines.
std::string withoutSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kSpace.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

// Pure Ed25519 (no context, no prehash) over the message as given.
bool ed25519Verifies(std::string_view publicKey, std::string_view signature,
                     std::string_view message) {
  if (signature.size() != 64) return false;
  EvpPkeyPtr key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
      publicKey.size()));
  if (!key) return false;
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  const int rc = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(message.data()), message.size());
  return rc == 1;
}

}  // namespace

Status validate(const Manifest& manifest) {
  static const std::regex versionPattern(R"(^[0-9]+(\.[0-9]+){0,2}$)");
  static const std::regex sha256Pattern("^[0-9a-f]{64}$");
  if (manifest.Schema != 1) {
    return fail("desteklenmeyen manifest semasi: " + std::to_string(manifest.Schema));
  }
  if (!std::regex_match(manifest.Version, versionPattern)) {
    return fail("gecersiz surum: " + quoteText(manifest.Version));
  }
  if (manifest.Artifacts.empty()) return fail("manifest artifact icermiyor");
  for (const auto& [kind, artifact] : manifest.Artifacts) {
    if (!isAllowedArtifactUrl(artifact.URL)) return fail(kind + " icin izin verilmeyen url");
    if (!std::regex_match(artifact.Sha256, sha256Pattern)) {
      return fail(kind + " icin gecersiz sha256");
    }
  }
  return {};
}

Result<Manifest> verify(std::string_view manifestBytes, std::string_view signatureText,
                        std::string_view publicKeyHex) {
  auto key = hexDecode(trimSpace(publicKeyHex));
  if (!key || key->size() != 32) return fail("gecersiz dogrulama anahtari");

  auto signature = base64Decode(withoutSpace(signatureText));
  if (!signature) return fail("imza cozumlenemedi");

  if (!ed25519Verifies(*key, *signature, manifestBytes)) return fail("manifest imzasi gecersiz");

  // Only signed bytes get this far.
  Manifest manifest;
  auto value = json::parseFirstValue(manifestBytes);
  if (!value) return failWrap("manifest json hatali: ", value.error());
  if (auto read = readValue(*value, manifest); !read) {
    return failWrap("manifest json hatali: ", read.error());
  }
  if (auto valid = validate(manifest); !valid) return fail(valid.error());
  return manifest;
}

}  // namespace dokel::updatefeed
