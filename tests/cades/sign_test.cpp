#include "cades/sign.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "cades/append.h"
#include "cades/digest.h"
#include "cades/oids.h"
#include "cms_test_support.h"
#include "core/api_error.h"
#include "core/certificate_der.h"
#include "key_signer.h"
#include "platform/system_family.h"

namespace dokel::testing {
namespace {

using namespace std::chrono;
using namespace std::literals;
namespace tag = cades::tag;

const Chain& chainFor(KeyType type) {
  static const Chain rsa = makeChain(KeyType::Rsa2048);
  static const Chain ec = makeChain(KeyType::EcP256);
  static const Chain ed = makeChain(KeyType::Ed25519);
  switch (type) {
    case KeyType::EcP256:
      return ec;
    case KeyType::Ed25519:
      return ed;
    default:
      return rsa;
  }
}

std::string sha256Of(std::string_view bytes) {
  return cades::sha256(bytes).value();
}

template <class Fn>
std::string openSslDer(Fn&& encode) {
  unsigned char* der = nullptr;
  int length = encode(&der);
  EXPECT_GT(length, 0);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(std::max(length, 0)));
  OPENSSL_free(der);
  return out;
}

// OpenSSL's view of the certificate's issuer and serial, as reference for ours.
std::string issuerDer(X509* cert) {
  return openSslDer(
      [&](unsigned char** out) { return i2d_X509_NAME(X509_get_issuer_name(cert), out); });
}
std::string serialDer(X509* cert) {
  return openSslDer(
      [&](unsigned char** out) { return i2d_ASN1_INTEGER(X509_get_serialNumber(cert), out); });
}

const std::string kSignedContent = "<icerik>Dokel belge içeriği 0123456789</icerik>";
const sys_seconds kSigningTime = sys_days{2025y / 3 / 5} + 14h + 7min + 9s;

TEST(signCMS, FreshFileHasExactlyTheDocumentedStructure) {
  if (platform::runningOnWindows()) {
    GTEST_SKIP()
        << "checked with the openssl command line, which the Windows test run does not have";
  }
  const Chain& chain = chainFor(KeyType::Rsa2048);
  KeySigner signer(chain.signer.key);
  // Fractions of a second are dropped, not rounded.
  auto now = [] { return system_clock::time_point(kSigningTime) + milliseconds(999); };
  auto sgn = cades::signCMS(kSignedContent, chain.signer.cert.get(), signer, now);
  ASSERT_TRUE(sgn) << sgn.error().text();

  auto contentInfo = childrenOf(*sgn);
  ASSERT_EQ(contentInfo.size(), 2u);
  EXPECT_EQ(contentInfo[0].bytes, cades::oid::kSignedData);
  EXPECT_EQ(contentInfo[1].tag, tag::kContext0);

  FileParts parts = partsOf(*sgn);
  ASSERT_EQ(parts.signedData.size(), 5u);  // no crls
  const std::string sha256Algorithm = cades::wrapASN1(tag::kSequence, cades::oid::kSha256);
  EXPECT_EQ(parts.signedData[0].bytes, "\x02\x01\x01"s);
  EXPECT_EQ(parts.signedData[1].bytes, cades::wrapASN1(tag::kSet, sha256Algorithm));
  // Detached: id-data and nothing else; the content occurs nowhere in the file.
  EXPECT_EQ(parts.signedData[2].bytes, cades::wrapASN1(tag::kSequence, cades::oid::kData));
  EXPECT_EQ(sgn->find(kSignedContent), std::string::npos);
  ASSERT_EQ(parts.certificates.size(), 1u);
  EXPECT_EQ(parts.certificates[0].bytes, chain.signer.certDer());
  ASSERT_EQ(parts.signerInfos.size(), 1u);

  auto signerInfo = childrenOf(parts.signerInfos[0].bytes);
  ASSERT_EQ(signerInfo.size(), 6u);  // no unsignedAttrs
  X509* cert = chain.signer.cert.get();
  EXPECT_EQ(signerInfo[0].bytes, "\x02\x01\x01"s);
  EXPECT_EQ(signerInfo[1].bytes,
            cades::wrapASN1(tag::kSequence, issuerDer(cert) + serialDer(cert)));
  EXPECT_EQ(signerInfo[2].bytes, sha256Algorithm);
  ASSERT_EQ(signerInfo[3].tag, tag::kContext0);
  EXPECT_EQ(signerInfo[4].bytes, cades::wrapASN1(tag::kSequence, cades::oid::kSha256WithRsa));
  EXPECT_EQ(signerInfo[5].tag, tag::kOctetString);
  EXPECT_EQ(signerInfo[5].contents.size(), 256u);

  // contentType, signingTime, messageDigest, signingCertificateV2: the DER SET OF order.
  auto attributes = childrenOf(signerInfo[3].bytes);
  ASSERT_EQ(attributes.size(), 4u);
  auto attribute = [&](size_t i, const std::string& type, const std::string& value) {
    EXPECT_EQ(attributes[i].bytes,
              cades::wrapASN1(tag::kSequence, type + cades::wrapASN1(tag::kSet, value)))
        << "attribute " << i;
  };
  attribute(0, cades::oid::kContentType, cades::oid::kData);
  attribute(1, cades::oid::kSigningTime,
            "\x17\x0d"
            "250305140709Z"s);
  attribute(2, cades::oid::kMessageDigest, cades::encodeOctetString(sha256Of(kSignedContent)));
  // ESSCertIDv2 without hashAlgorithm; the issuer Name inside an A4 directoryName.
  const std::string issuerSerial = cades::wrapASN1(
      tag::kSequence,
      cades::wrapASN1(tag::kSequence, cades::wrapASN1(tag::kContext4, issuerDer(cert))) +
          serialDer(cert));
  const std::string essCertId = cades::wrapASN1(
      tag::kSequence, cades::encodeOctetString(sha256Of(chain.signer.certDer())) + issuerSerial);
  attribute(3, cades::oid::kSigningCertificateV2,
            cades::wrapASN1(tag::kSequence, cades::wrapASN1(tag::kSequence, essCertId)));

  // The card signed SHA-256 of the attributes under the SET tag instead of [0].
  std::string signedBytes(signerInfo[3].bytes);
  signedBytes[0] = '\x31';
  EXPECT_EQ(signer.calls(), 1);
  EXPECT_EQ(signer.lastHash(), HashAlgorithm::Sha256);
  EXPECT_EQ(signer.lastInput(), sha256Of(signedBytes));

  EXPECT_EQ(opensslVerify(*sgn, kSignedContent, chain).exitCode, 0);
}

// The signature value checks out under the certificate's public key over the SET-tagged
// attributes (OpenSSL's EVP layer as reference).
bool signatureVerifies(X509* cert, std::string_view signedBytes, std::string_view signature,
                       HashAlgorithm hash) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = hash == HashAlgorithm::None ? nullptr : EVP_sha256();
  bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, X509_get0_pubkey(cert)) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(signedBytes.data()),
                       signedBytes.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Every supported key type gets its algorithm identifier and a signature that verifies. The
// openssl command line, an independent verifier that also checks the signing-certificate
// reference, accepts the files and refuses them for other content; OpenSSL 3.0's cms has no
// Ed25519 support, so that key type is checked at the signature level only.
TEST(signCMS, EveryKeyTypeVerifiesAndOtherContentIsRefused) {
  if (platform::runningOnWindows()) {
    GTEST_SKIP()
        << "checked with the openssl command line, which the Windows test run does not have";
  }
  struct Case {
    KeyType type;
    const std::string* algorithm;
    HashAlgorithm hash;
    bool opensslCms;
  };
  for (const Case& c :
       {Case{KeyType::Rsa2048, &cades::oid::kSha256WithRsa, HashAlgorithm::Sha256, true},
        Case{KeyType::EcP256, &cades::oid::kEcdsaWithSha256, HashAlgorithm::Sha256, true},
        Case{KeyType::Ed25519, &cades::oid::kEd25519, HashAlgorithm::None, false}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const Chain& chain = chainFor(c.type);
    KeySigner signer(chain.signer.key);
    auto sgn = cades::signCMS(kSignedContent, chain.signer.cert.get(), signer);
    ASSERT_TRUE(sgn) << sgn.error().text();

    auto signerInfo = childrenOf(partsOf(*sgn).signerInfos.at(0).bytes);
    ASSERT_EQ(signerInfo.size(), 6u);
    EXPECT_EQ(signerInfo[4].bytes, cades::wrapASN1(tag::kSequence, *c.algorithm));
    EXPECT_EQ(signer.lastHash(), c.hash);
    std::string signedBytes(signerInfo[3].bytes);
    signedBytes[0] = '\x31';
    if (c.hash == HashAlgorithm::None) {
      EXPECT_EQ(signer.lastInput(), signedBytes);
    }
    EXPECT_TRUE(
        signatureVerifies(chain.signer.cert.get(), signedBytes, signerInfo[5].contents, c.hash));
    EXPECT_FALSE(signatureVerifies(chain.signer.cert.get(), std::string(signerInfo[3].bytes),
                                   signerInfo[5].contents, c.hash));

    if (!c.opensslCms) continue;
    CommandResult ok = opensslVerify(*sgn, kSignedContent, chain);
    EXPECT_EQ(ok.exitCode, 0) << ok.output;
    CommandResult changed = opensslVerify(*sgn, kSignedContent + " ", chain);
    EXPECT_NE(changed.exitCode, 0) << changed.output;
  }
}

TEST(signCMS, EmptyContentIsSignedLikeAnyOther) {
  if (platform::runningOnWindows()) {
    GTEST_SKIP()
        << "checked with the openssl command line, which the Windows test run does not have";
  }
  const Chain& chain = chainFor(KeyType::Rsa2048);
  KeySigner signer(chain.signer.key);
  auto sgn = cades::signCMS("", chain.signer.cert.get(), signer);
  ASSERT_TRUE(sgn) << sgn.error().text();
  const std::string emptyDigest =
      "\xe3\xb0\xc4\x42\x98\xfc\x1c\x14\x9a\xfb\xf4\xc8\x99\x6f\xb9\x24"
      "\x27\xae\x41\xe4\x64\x9b\x93\x4c\xa4\x95\x99\x1b\x78\x52\xb8\x55"s;
  EXPECT_NE(sgn->find(cades::encodeOctetString(emptyDigest)), std::string::npos);
  CommandResult r = opensslVerify(*sgn, "", chain);
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(signCMS, SigningTimeSwitchesToGeneralizedTimeIn2050) {
  if (platform::runningOnWindows()) {
    GTEST_SKIP()
        << "checked with the openssl command line, which the Windows test run does not have";
  }
  const Chain& chain = chainFor(KeyType::Rsa2048);
  struct Case {
    sys_seconds time;
    std::string encoding;
  };
  for (const Case& c : {Case{sys_days{2049y / 12 / 31} + 23h + 59min + 59s,
                             "\x17\x0d"
                             "491231235959Z"s},
                        Case{sys_days{2050y / 1 / 1},
                             "\x18\x0f"
                             "20500101000000Z"s}}) {
    KeySigner signer(chain.signer.key);
    auto sgn = cades::signCMS(kSignedContent, chain.signer.cert.get(), signer, fixedClock(c.time));
    ASSERT_TRUE(sgn) << sgn.error().text();
    auto attributes = childrenOf(childrenOf(partsOf(*sgn).signerInfos.at(0).bytes).at(3).bytes);
    ASSERT_EQ(attributes.size(), 4u);
    EXPECT_EQ(attributes[1].bytes,
              cades::wrapASN1(tag::kSequence,
                              cades::oid::kSigningTime + cades::wrapASN1(tag::kSet, c.encoding)));
    CommandResult r = opensslVerify(*sgn, kSignedContent, chain);
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
}

TEST(signCMS, FailuresAreWrappedAndLeaveNoOutput) {
  const Chain& chain = chainFor(KeyType::Rsa2048);

  // A card refusing to sign: the card's coded error stays reachable under "add signer: ".
  FailingSigner refusing(chain.signer.key);
  auto refused = cades::signCMS(kSignedContent, chain.signer.cert.get(), refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "add signer: İmza alınamadı.");
  const auto* cardError = refused.error().find<apierror::ApiError>();
  ASSERT_NE(cardError, nullptr);
  EXPECT_EQ(cardError->Code, "sign_failed");

  // A key type without a CMS signature algorithm here: named, and the signer is never asked.
  EVP_PKEY* ed448 = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448");
  ASSERT_NE(ed448, nullptr);
  KeySigner unsupported(std::shared_ptr<EVP_PKEY>(ed448, EVP_PKEY_free));
  auto rejected = cades::signCMS(kSignedContent, chain.signer.cert.get(), unsupported);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().text(), "add signer: unsupported key type ED448");
  EXPECT_EQ(unsupported.calls(), 0);

  // A signer that reports success without a signature value must not yield a file.
  struct EmptySigner : DigestSigner {
    EVP_PKEY* key;
    explicit EmptySigner(EVP_PKEY* k) : key(k) {}
    EVP_PKEY* publicKey() const override { return key; }
    Result<std::string> sign(std::string_view, HashAlgorithm) override { return std::string(); }
  } empty(chain.signer.key.get());
  auto emptySignature = cades::signCMS(kSignedContent, chain.signer.cert.get(), empty);
  ASSERT_FALSE(emptySignature);
  EXPECT_EQ(emptySignature.error().text(), "add signer: signer returned an empty signature");

  KeySigner unused(chain.signer.key);
  auto noCertificate = cades::signCMS(kSignedContent, nullptr, unused);
  ASSERT_FALSE(noCertificate);
  EXPECT_EQ(noCertificate.error().text(), "new signed data: no certificate");
  EXPECT_EQ(unused.calls(), 0);
}

// The file carries, and certHash covers, the certificate exactly as it was read (the card's
// copy), also when OpenSSL would encode the parsed certificate differently. Appending again
// recognises that copy as the signer's own and replaces it.
TEST(signCMS, CertificateIsTheCopyItWasReadFromByteForByte) {
  if (platform::runningOnWindows()) {
    GTEST_SKIP()
        << "checked with the openssl command line, which the Windows test run does not have";
  }
  const Chain& chain = chainFor(KeyType::EcP256);
  const std::string cardCopy = withLongFormLength(chain.signer.certDer());
  auto cert = parseCertificateKeepingDer(cardCopy);
  ASSERT_TRUE(cert) << cert.error().text();
  KeySigner signer(chain.signer.key);
  auto sgn = cades::signCMS(kSignedContent, cert->get(), signer);
  ASSERT_TRUE(sgn) << sgn.error().text();

  FileParts parts = partsOf(*sgn);
  ASSERT_EQ(parts.certificates.size(), 1u);
  EXPECT_EQ(parts.certificates[0].bytes, cardCopy);
  const std::string certHash = cades::encodeOctetString(sha256Of(cardCopy));
  EXPECT_NE(sgn->find(certHash), std::string::npos);
  EXPECT_EQ(sgn->find(cades::encodeOctetString(sha256Of(chain.signer.certDer()))),
            std::string::npos);

  auto again = cades::appendSignerCMS(*sgn, kSignedContent, cert->get(), signer);
  ASSERT_TRUE(again) << again.error().text();
  FileParts appended = partsOf(*again);
  ASSERT_EQ(appended.certificates.size(), 1u);
  EXPECT_EQ(appended.certificates[0].bytes, cardCopy);
  EXPECT_EQ(appended.signerInfos.size(), 1u);
  // An independent verifier accepts the card's copy as it is.
  CommandResult r = opensslVerify(*again, kSignedContent, chain);
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(signOrAppend, EmptyExistingSignatureIsANewSignature) {
  const Chain& chain = chainFor(KeyType::Rsa2048);
  KeySigner first(chain.signer.key);
  KeySigner second(chain.signer.key);
  // PKCS#1 v1.5 is deterministic, so with the time pinned both files must be identical.
  auto direct =
      cades::signCMS(kSignedContent, chain.signer.cert.get(), first, fixedClock(kSigningTime));
  auto dispatched = cades::signOrAppend("", kSignedContent, chain.signer.cert.get(), second,
                                        fixedClock(kSigningTime));
  ASSERT_TRUE(direct);
  ASSERT_TRUE(dispatched);
  EXPECT_EQ(*direct, *dispatched);
  EXPECT_EQ(second.calls(), 1);
}

}  // namespace
}  // namespace dokel::testing
