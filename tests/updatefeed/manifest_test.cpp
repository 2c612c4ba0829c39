#include <gtest/gtest.h>

#include <string>

#include "updatefeed/artifact_url.h"
#include "updatefeed/manifest.h"
#include "updatefeed/quoted_text.h"
#include "updatefeed/semver.h"
#include "updatefeed/sha256_hex.h"
#include "updatefeed/signing_key.h"

namespace dokel::updatefeed {
namespace {

const std::string kSha(64, 'a');

std::string manifestJson(
    const std::string& version = "1.0.7",
    const std::string& artifacts =
        R"({"linux-x86_64-appimage":{"url":"https://example.org/p","sha256":")" + kSha + R"("}})",
    int schema = 1) {
  return R"({"schema":)" + std::to_string(schema) + R"(,"version":")" + version +
         R"(","date":"2026-12-01","artifacts":)" + artifacts + "}";
}

std::string oneArtifact(const std::string& kind, const std::string& url, const std::string& sha) {
  return R"({")" + kind + R"(":{"url":")" + url + R"(","sha256":")" + sha + R"("}})";
}

std::string errorOf(const Result<Manifest>& result) {
  return result ? std::string("(accepted)") : result.error().text();
}

class VerifyTest : public ::testing::Test {
 protected:
  Result<Manifest> signedBy(const testing::SigningKey& signer, const std::string& bytes) {
    return verify(bytes, signer.sign(bytes), key_.publicKeyHex());
  }
  testing::SigningKey key_;
};

TEST_F(VerifyTest, ASignedManifestIsReturnedWhole) {
  const std::string bytes =
      R"({"schema":1,"version":"1.0.7","date":"2026-12-01","extra":true,"artifacts":{)"
      R"("windows-x64-msi":{"url":"https://example.org/a.msi","sha256":")" +
      kSha + R"("},"future-kind":{"url":"http://127.0.0.1:8080/x","sha256":")" + kSha +
      R"("}},"releases":[{"version":"1.0.7","date":"2026-12-01","changes":[{"type":"fixed","text":"t"}]}]})";
  auto manifest = signedBy(key_, bytes);
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(manifest->Schema, 1);
  EXPECT_EQ(manifest->Version, "1.0.7");
  EXPECT_EQ(manifest->Date, "2026-12-01");
  ASSERT_EQ(manifest->Artifacts.size(), 2u);
  EXPECT_EQ(manifest->Artifacts.at("windows-x64-msi").URL, "https://example.org/a.msi");
  EXPECT_EQ(manifest->Artifacts.at("future-kind").Sha256, kSha);
  ASSERT_EQ(manifest->Releases.size(), 1u);
  ASSERT_EQ(manifest->Releases[0].Changes.size(), 1u);
  EXPECT_EQ(manifest->Releases[0].Changes[0].Type, "fixed");
}

TEST_F(VerifyTest, KeyAndSignatureFaults) {
  const std::string bytes = manifestJson();
  const std::string goodSig = key_.sign(bytes);
  const std::string goodKey = key_.publicKeyHex();
  testing::SigningKey other;
  // The signature file as the usual tools write it: base64 wraps at 76 columns, openssl base64
  // at 64, each line ending in a line feed.
  const auto wrapped = [&](std::size_t width, const char* eol) {
    std::string out;
    for (std::size_t at = 0; at < goodSig.size(); at += width) {
      out += goodSig.substr(at, width) + eol;
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes, sig, key;
    std::string want;
  } cases[] = {
      {"spaces and newlines around key and signature", bytes, "\n " + goodSig + "\r\n",
       " \t" + goodKey + "\n", "(accepted)"},
      {"wrapped at 76 columns", bytes, wrapped(76, "\n"), goodKey, "(accepted)"},
      {"wrapped at 64 columns with CRLF", bytes, wrapped(64, "\r\n"), goodKey, "(accepted)"},
      {"spaces and tabs inside", bytes, goodSig.substr(0, 10) + " \t " + goodSig.substr(10),
       goodKey, "(accepted)"},
      {"white space does not mend a broken signature", bytes, goodSig.substr(0, 40) + "\n!",
       goodKey, "imza cozumlenemedi"},
      {"key of 62 digits", bytes, goodSig, goodKey.substr(0, 62), "gecersiz dogrulama anahtari"},
      {"key of 66 digits", bytes, goodSig, goodKey + "00", "gecersiz dogrulama anahtari"},
      {"key not hexadecimal", bytes, goodSig, "zz" + goodKey.substr(2),
       "gecersiz dogrulama anahtari"},
      {"signature not Base64", bytes, "not base64!", goodKey, "imza cozumlenemedi"},
      {"signature of 63 bytes", bytes, base64Encode(key_.signRaw(bytes).substr(0, 63)), goodKey,
       "manifest imzasi gecersiz"},
      {"signed by another key", bytes, other.sign(bytes), goodKey, "manifest imzasi gecersiz"},
      {"one byte changed after signing", manifestJson("1.0.8"), goodSig, goodKey,
       "manifest imzasi gecersiz"},
      {"newline added after signing", bytes + "\n", goodSig, goodKey, "manifest imzasi gecersiz"},
      // Bytes that are no JSON at all: the signature is refused before any parsing.
      {"another key's signature over garbage", "{not json", other.sign("{not json"), goodKey,
       "manifest imzasi gecersiz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(verify(c.bytes, c.sig, c.key)), c.want) << c.name;
  }
}

TEST_F(VerifyTest, ContentRulesOfASignedManifest) {
  const std::string upperSha(64, 'A');
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"not JSON", "{\"schema\":", "manifest json hatali: "},
      {"schema as text", R"({"schema":"1","version":"1.0.7"})", "manifest json hatali: "},
      {"schema 2", manifestJson("1.0.7", oneArtifact("macos-pkg", "https://a/b", kSha), 2),
       "desteklenmeyen manifest semasi: 2"},
      {"version with suffix", manifestJson("1.0.6-beta"), "gecersiz surum: \"1.0.6-beta\""},
      {"version of four parts", manifestJson("1.2.3.4"), "gecersiz surum: \"1.2.3.4\""},
      {"empty version", manifestJson(""), "gecersiz surum: \"\""},
      {"one-part version", manifestJson("2"), "(accepted)"},
      {"no artifacts", manifestJson("1.0.7", "{}"), "manifest artifact icermiyor"},
      {"plain http elsewhere",
       manifestJson("1.0.7", oneArtifact("linux-amd64-deb", "http://example.org/p", kSha)),
       "linux-amd64-deb icin izin verilmeyen url"},
      {"host only begins with 127.0.0.1",
       manifestJson("1.0.7", oneArtifact("macos-pkg", "http://127.0.0.1.evil.example/p", kSha)),
       "macos-pkg icin izin verilmeyen url"},
      {"localhost by name",
       manifestJson("1.0.7", oneArtifact("macos-pkg", "http://localhost:8080/p", kSha)),
       "macos-pkg icin izin verilmeyen url"},
      {"user information hides the real host",
       manifestJson("1.0.7", oneArtifact("windows-x64-msi", "http://127.0.0.1:@any.host/x", kSha)),
       "windows-x64-msi icin izin verilmeyen url"},
      {"loopback with port",
       manifestJson("1.0.7", oneArtifact("macos-pkg", "http://127.0.0.1:8080/p", kSha)),
       "(accepted)"},
      {"loopback with path",
       manifestJson("1.0.7", oneArtifact("macos-pkg", "http://127.0.0.1/p", kSha)), "(accepted)"},
      {"upper-case digest",
       manifestJson("1.0.7", oneArtifact("windows-x64-msi", "https://a/b", upperSha)),
       "windows-x64-msi icin gecersiz sha256"},
      {"short digest",
       manifestJson("1.0.7", oneArtifact("windows-x64-msi", "https://a/b", kSha.substr(1))),
       "windows-x64-msi icin gecersiz sha256"},
      // The URL rule comes before the digest rule.
      {"bad url and bad digest",
       manifestJson("1.0.7", oneArtifact("windows-x64-msi", "ftp://a/b", upperSha)),
       "windows-x64-msi icin izin verilmeyen url"},
  };
  for (const auto& c : cases) {
    const std::string got = errorOf(signedBy(key_, c.bytes));
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.want) && got.size() > c.want.size()) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST(ArtifactUrlTest, TheHostIsParsedNotMatchedByPrefix) {
  struct Case {
    const char* url;
    bool allowed;
    bool loopback;
  } cases[] = {
      {"https://downloads.example.org/a/p.msi", true, false},
      {"https://downloads.example.org:8443/p?x=1#f", true, false},
      {"https://[2001:db8::1]/p", true, false},
      {"http://127.0.0.1:8080/p", true, true},
      {"http://127.0.0.1/p", true, true},
      {"http://127.0.0.1:65535", true, true},
      // Whatever follows the host's end is path, query or fragment, however it looks.
      {"http://127.0.0.1:8080/@evil.example/p", true, true},
      {"http://127.0.0.1:8080?@evil.example", true, true},
      // User information: the host is what follows the '@'.
      {"http://127.0.0.1:@any.host/x", false, false},
      {"http://127.0.0.1@any.host/x", false, false},
      {"https://user:secret@downloads.example.org/p", false, false},
      {"https://@downloads.example.org/p", false, false},
      // Plain http anywhere but 127.0.0.1.
      {"http://127.0.0.1.evil.example/p", false, false},
      {"http://127.0.0.2:8080/p", false, false},
      {"http://localhost:8080/p", false, false},
      {"http://[::1]:8080/p", false, false},
      // Addresses a parser could read another way, or no address at all.
      {"https:///p", false, false},
      {"https://:443/p", false, false},
      {"http://127.0.0.1:/p", false, false},
      {"http://127.0.0.1:0/p", false, false},
      {"http://127.0.0.1:65536/p", false, false},
      {"http://127.0.0.1:80a/p", false, false},
      {"http://127.0.0.1\\@evil.example/p", false, false},
      {"https://evil.example\\.good.example/p", false, false},
      {"https://host name/p", false, false},
      {"https://host%2eexample/p", false, false},
      {"https://[2001:db8::1/p", false, false},
      {"HTTPS://downloads.example.org/p", false, false},
      {"ftp://downloads.example.org/p", false, false},
      {"//downloads.example.org/p", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAllowedArtifactUrl(c.url), c.allowed) << c.url;
    EXPECT_EQ(isLoopbackHttpUrl(c.url), c.loopback) << c.url;
  }
}

TEST(CompareSemverTest, PartByPart) {
  struct Case {
    const char* left;
    const char* right;
    int want;
  } cases[] = {
      {"1.0.7", "1.0.6", 1},   {"1.0.6", "1.0.6", 0},    {"1.0.6", "1.0.7", -1},
      {"2", "1.99.99", 1},     {"1.0", "1.0.0", 0},      {"1.10", "1.9", 1},
      {"1.0.x", "1.0.0", 0},   {"1.0.6-beta", "1.0", 0}, {"", "0", 0},
      {"1.2.3.4", "1.2.3", 1}, {"0.9", "1.0", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareSemver(c.left, c.right), c.want) << c.left << " vs " << c.right;
  }
}

TEST(FileSha256HexTest, LowerCaseDigest) {
  EXPECT_EQ(fileSha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fileSha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(QuoteTextTest, EscapesLikeAQuotedLiteral) {
  EXPECT_EQ(quoteText("1.0.6-beta"), "\"1.0.6-beta\"");
  EXPECT_EQ(quoteText("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
  EXPECT_EQ(quoteText("güncel"), "\"güncel\"");
  EXPECT_EQ(quoteText("\xff"), "\"\\xff\"");
}

}  // namespace
}  // namespace dokel::updatefeed
